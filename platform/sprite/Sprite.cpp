/*
 * Builds sprites from ready bytes or from a paint function that runs on first use. Both factories
 * check the shape first; the byte count is checked at once for ready pixels, but only after
 * painting for lazy ones. Ids come from an atomic counter, so sprites made on different threads
 * get different ones.
 */
#include "platform/sprite/Sprite.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace engine {

namespace {
std::atomic<uint64_t> g_nextSpriteId{1};
}

void Sprite::CheckShape(int width, int height, float pixelsPerUnit) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("Sprite::Create: size " + std::to_string(width) + "x" +
                                    std::to_string(height) + " is not positive");
    // Written as a negation so that NaN is rejected too.
    if (!(pixelsPerUnit > 0)) throw std::invalid_argument("Sprite::Create: pixelsPerUnit must be positive");
}

std::shared_ptr<Sprite> Sprite::Create(int width, int height, std::vector<uint8_t> rgba, float pixelsPerUnit,
                                       Vector2 pivot) {
    CheckShape(width, height, pixelsPerUnit);
    if (rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw std::invalid_argument("Sprite::Create: " + std::to_string(rgba.size()) + " bytes for " +
                                    std::to_string(width) + "x" + std::to_string(height) + " RGBA pixels");
    return std::shared_ptr<Sprite>(new Sprite(width, height, std::move(rgba), pixelsPerUnit, pivot));
}

std::shared_ptr<Sprite> Sprite::CreateLazy(int width, int height, std::function<std::vector<uint8_t>()> paint,
                                           float pixelsPerUnit, Vector2 pivot) {
    CheckShape(width, height, pixelsPerUnit);
    if (!paint) throw std::invalid_argument("Sprite::CreateLazy: no painter");
    std::shared_ptr<Sprite> s(new Sprite(width, height, {}, pixelsPerUnit, pivot));
    // Set before the sprite is handed out and not changed afterwards, so pixels() and painted()
    // can test it without a lock.
    s->paint_ = std::move(paint);
    return s;
}

const std::vector<uint8_t>& Sprite::pixels() const {
    if (!paint_) return pixels_;
    // Other threads wait here until the painting ends. If it throws, the flag stays unset and the
    // next call paints again.
    std::call_once(paintOnce_, [this] {
        std::vector<uint8_t> rgba = paint_();
        if (rgba.size() != static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4)
            throw std::logic_error("Sprite: painted " + std::to_string(rgba.size()) + " bytes for " +
                                   std::to_string(width_) + "x" + std::to_string(height_) + " RGBA pixels");
        pixels_ = std::move(rgba);
        // Pairs with the acquire load in painted(): a thread that sees true also sees the finished
        // pixels.
        painted_.store(true, std::memory_order_release);
    });
    return pixels_;
}

Sprite::Sprite(int w, int h, std::vector<uint8_t> rgba, float ppu, Vector2 pivot)
    : width_(w), height_(h), pixelsPerUnit_(ppu), pivot_(pivot), id_(g_nextSpriteId++),
      pixels_(std::move(rgba)) {}

Color Sprite::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    // Paints a lazy sprite if needed; the bounds test above comes first, so a read outside does
    // not.
    const uint8_t* p = &pixels()[(static_cast<size_t>(y) * width_ + x) * 4];
    return Color::Rgb(p[0], p[1], p[2], p[3]);
}

} // namespace engine
