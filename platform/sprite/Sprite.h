#pragma once
// Immutable RGBA8 pixels with a size in world units. Shared by every renderer that shows it; the
// renderer caches one texture per sprite id and lets it go once the last owner drops the sprite.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/Math.h"

namespace engine {

class Sprite {
public:
    // rgba: width × height pixels, 4 bytes each (r, g, b, a), top row first, not premultiplied.
    // pivot: the point the object stands on, in fractions of the sprite from its bottom-left.
    // Throws std::invalid_argument on a size that does not match the pixels.
    static std::shared_ptr<Sprite> Create(int width, int height, std::vector<uint8_t> rgba,
                                          float pixelsPerUnit = 100, Vector2 pivot = {0.5f, 0.5f});

    int width() const { return width_; }
    int height() const { return height_; }
    float pixelsPerUnit() const { return pixelsPerUnit_; }
    Vector2 pivot() const { return pivot_; }
    uint64_t id() const { return id_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // World units at scale 1.
    Vector2 worldSize() const { return {width_ / pixelsPerUnit_, height_ / pixelsPerUnit_}; }
    // x from the left, y from the top; outside the sprite: transparent.
    Color PixelAt(int x, int y) const;

private:
    Sprite(int w, int h, std::vector<uint8_t> rgba, float ppu, Vector2 pivot);

    int width_, height_;
    float pixelsPerUnit_;
    Vector2 pivot_;
    uint64_t id_;
    std::vector<uint8_t> pixels_;
};

} // namespace engine
