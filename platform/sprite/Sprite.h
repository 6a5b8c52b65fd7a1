#pragma once
// Immutable RGBA8 pixels with a size in world units. Shared by every renderer that shows it; the
// renderer caches one texture per sprite id and lets it go once the last owner drops the sprite.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // A sprite whose pixels are made by `paint` the first time anything asks for them, so art that is
    // never drawn (a dialog nobody opened) costs nothing. `paint` must return width × height RGBA
    // pixels; std::logic_error at that first use otherwise. Safe to ask from several threads.
    static std::shared_ptr<Sprite> CreateLazy(int width, int height,
                                              std::function<std::vector<uint8_t>()> paint,
                                              float pixelsPerUnit = 100, Vector2 pivot = {0.5f, 0.5f});

    int width() const { return width_; }
    int height() const { return height_; }
    float pixelsPerUnit() const { return pixelsPerUnit_; }
    Vector2 pivot() const { return pivot_; }
    uint64_t id() const { return id_; }
    const std::vector<uint8_t>& pixels() const;
    // Whether the pixels exist yet (always, unless made by CreateLazy and not asked for).
    bool painted() const { return !paint_ || painted_.load(std::memory_order_acquire); }
    // World units at scale 1.
    Vector2 worldSize() const { return {width_ / pixelsPerUnit_, height_ / pixelsPerUnit_}; }
    // x from the left, y from the top; outside the sprite: transparent.
    Color PixelAt(int x, int y) const;

private:
    Sprite(int w, int h, std::vector<uint8_t> rgba, float ppu, Vector2 pivot);
    static void CheckShape(int width, int height, float pixelsPerUnit);

    int width_, height_;
    float pixelsPerUnit_;
    Vector2 pivot_;
    uint64_t id_;
    mutable std::vector<uint8_t> pixels_;
    std::function<std::vector<uint8_t>()> paint_;
    mutable std::once_flag paintOnce_;
    mutable std::atomic<bool> painted_{false};
};

} // namespace engine
