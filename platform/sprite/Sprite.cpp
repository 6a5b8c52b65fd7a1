#include "platform/sprite/Sprite.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace engine {

namespace {
std::atomic<uint64_t> g_nextSpriteId{1};
}

std::shared_ptr<Sprite> Sprite::Create(int width, int height, std::vector<uint8_t> rgba, float pixelsPerUnit,
                                       Vector2 pivot) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("Sprite::Create: size " + std::to_string(width) + "x" +
                                    std::to_string(height) + " is not positive");
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw std::invalid_argument("Sprite::Create: " + std::to_string(rgba.size()) + " bytes for " +
                                    std::to_string(width) + "x" + std::to_string(height) + " RGBA pixels");
    if (!(pixelsPerUnit > 0)) throw std::invalid_argument("Sprite::Create: pixelsPerUnit must be positive");
    return std::shared_ptr<Sprite>(new Sprite(width, height, std::move(rgba), pixelsPerUnit, pivot));
}

Sprite::Sprite(int w, int h, std::vector<uint8_t> rgba, float ppu, Vector2 pivot)
    : width_(w), height_(h), pixelsPerUnit_(ppu), pivot_(pivot), id_(g_nextSpriteId++),
      pixels_(std::move(rgba)) {}

Color Sprite::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
    return Color::Rgb(p[0], p[1], p[2], p[3]);
}

} // namespace engine
