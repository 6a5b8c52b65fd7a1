/*
 * Rasterises shapes from signed distances into a canvas of float colours. A shape method gives
 * Shape its bounding box and a distance function; Shape turns distances into coverage and passes
 * covered pixels to Blend, which alone writes to the canvas after construction. VerticalGradient
 * skips Shape and blends whole rows. Calls take effect at once, so their order decides what lies
 * on top. Bytes appear only in ToRgba, which leaves the canvas unchanged, so painting can go on
 * afterwards.
 */
#include "platform/sprite/Painter.h"

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

namespace engine {

namespace {
// Shared by all painters. Relaxed access is enough because no other data is published through the
// flag.
std::atomic<bool> g_everyPixel{false};

float Len(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// Projects p onto the segment and clamps the foot to its ends, which is what rounds a line's caps.
// For a = (0,0), b = (10,0), p = (13,4), t is 1.3, clamped to 1, and the distance is 5. When a
// equals b, t stays 0 and the result is the distance to that point, so such a line is a dot.
float SegmentDistance(Vector2 p, Vector2 a, Vector2 b) {
    Vector2 ab = b - a, ap = p - a;
    float l2 = ab.x * ab.x + ab.y * ab.y;
    float t = l2 > 0 ? std::clamp((ap.x * ab.x + ap.y * ab.y) / l2, 0.0f, 1.0f) : 0.0f;
    return (p - (a + ab * t)).Length();
}

// Measures to a box shrunk by radius, then subtracts radius to round the corners. With half =
// (10,5), radius 2 and p 12 right of the centre, qx = 4 and qy = -3, giving 4 + 0 - 2 = 2 pixels
// outside. At the centre both are negative, and the larger one counts: -3 - 2 = -5.
float BoxDistance(Vector2 p, Vector2 centre, Vector2 half, float radius) {
    float qx = std::fabs(p.x - centre.x) - (half.x - radius);
    float qy = std::fabs(p.y - centre.y) - (half.y - radius);
    return Len(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
}
} // namespace

Painter::Painter(int width, int height) : width_(width), height_(height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("Painter: size " + std::to_string(width) + "x" + std::to_string(height) +
                                    " is not positive");
    px_.assign(static_cast<size_t>(width) * height, Color{0, 0, 0, 0});
}

// Does no bounds check: x and y must lie on the canvas, which Shape ensures by clipping its box.
void Painter::Blend(int x, int y, Color c, float coverage, bool atop) {
    Color& d = px_[static_cast<size_t>(y) * width_ + x];
    float sa = Clamp01(c.a * coverage);
    if (sa <= 0) return;
    if (atop) {
        if (d.a <= 0) return;
        // Mixes colour by the source alpha alone and leaves d.a as it was, so the painted outline
        // keeps its soft edge.
        d.r = c.r * sa + d.r * (1 - sa);
        d.g = c.g * sa + d.g * (1 - sa);
        d.b = c.b * sa + d.b * (1 - sa);
        return;
    }
    if (sa >= 1) { // fully covered: the general blend below gives exactly the source
        d = {c.r, c.g, c.b, 1};
        return;
    }
    // Source-over for straight alpha: colours are weighted by alpha and divided by the result's
    // alpha, which is above 0 because sa is. Half-opaque white over half-opaque black gives oa =
    // 0.75 and a grey of 0.5 / 0.75, about 0.67.
    float oa = sa + d.a * (1 - sa);
    auto mix = [&](float s, float dc) { return (s * sa + dc * d.a * (1 - sa)) / oa; };
    d = {mix(c.r, d.r), mix(c.g, d.g), mix(c.b, d.b), oa};
}

// Widens the box by a pixel to leave room for the edge ramp, then clips it to the canvas. A box
// wholly off the canvas leaves the loops with nothing to visit.
template <class Sd>
void Painter::Shape(float x0, float y0, float x1, float y1, Color c, bool atop, Sd sd, bool exact) {
    int ix0 = std::max(0, static_cast<int>(std::floor(x0 - 1)));
    int iy0 = std::max(0, static_cast<int>(std::floor(y0 - 1)));
    int ix1 = std::min(width_ - 1, static_cast<int>(std::ceil(x1 + 1)));
    int iy1 = std::min(height_ - 1, static_cast<int>(std::ceil(y1 + 1)));
    auto one = [&](int x, int y) {
        if (atop && px_[static_cast<size_t>(y) * width_ + x].a <= 0) return; // Blend would skip it
        // Samples at the pixel centre: distance 0 gives coverage 0.5, -0.5 or less gives 1, and
        // 0.5 or more gives 0.
        float coverage = Clamp01(0.5f - sd(Vector2{x + 0.5f, y + 0.5f}));
        if (coverage > 0) Blend(x, y, c, coverage, atop);
    };
    if (!exact || g_everyPixel.load(std::memory_order_relaxed)) {
        for (int y = iy0; y <= iy1; ++y)
            for (int x = ix0; x <= ix1; ++x)
                one(x, y);
        return;
    }
    // An exact distance changes by at most the distance moved, so one value at a tile's centre
    // tells when the whole tile lies more than the one-pixel edge ramp inside or outside the shape:
    // all covered or all clear, the same coverage every pixel would have found for itself.
    constexpr int kTile = 8;
    constexpr float kSlack = 0.5f + 0.05f; // the ramp's half width, and room for rounding
    for (int ty = iy0; ty <= iy1; ty += kTile) {
        const int ey = std::min(iy1, ty + kTile - 1);
        for (int tx = ix0; tx <= ix1; tx += kTile) {
            const int ex = std::min(ix1, tx + kTile - 1);
            // Half the span between the outer pixel centres, not the tile's full width: 3.5 for 8
            // pixels, less for tiles cut short at the box's right or bottom.
            const float hx = (ex - tx) * 0.5f, hy = (ey - ty) * 0.5f;
            const float d = sd(Vector2{tx + 0.5f + hx, ty + 0.5f + hy});
            // No pixel centre in the tile is farther from its centre than this half diagonal. A
            // full tile has 4.95 + 0.55 = 5.5, so a distance of 6 skips it and -6 fills it.
            const float reach = std::sqrt(hx * hx + hy * hy) + kSlack;
            if (d >= reach) continue; // clear
            if (d <= -reach) {        // covered
                for (int y = ty; y <= ey; ++y)
                    for (int x = tx; x <= ex; ++x)
                        Blend(x, y, c, 1, atop);
                continue;
            }
            for (int y = ty; y <= ey; ++y)
                for (int x = tx; x <= ex; ++x)
                    one(x, y);
        }
    }
}

Painter& Painter::Fill(Color c) {
    // The constant -1 means fully covered. It could never settle a full tile, whose reach is about
    // 5.5, so the tile pass would be wasted work.
    Shape(
        0, 0, float(width_), float(height_), c, false, [](Vector2) { return -1.0f; }, false);
    return *this;
}

Painter& Painter::Circle(Vector2 ctr, float r, Color c) {
    Shape(ctr.x - r, ctr.y - r, ctr.x + r, ctr.y + r, c, false,
          [&](Vector2 p) { return (p - ctr).Length() - r; });
    return *this;
}

// The radius runs to the middle of the band: radius 10 with thickness 4 paints from 8 to 12.
Painter& Painter::Ring(Vector2 ctr, float r, float thickness, Color c) {
    float outer = r + thickness / 2;
    Shape(ctr.x - outer, ctr.y - outer, ctr.x + outer, ctr.y + outer, c, false,
          [&](Vector2 p) { return std::fabs((p - ctr).Length() - r) - thickness / 2; });
    return *this;
}

Painter& Painter::Ellipse(Vector2 ctr, Vector2 radii, Color c) {
    if (radii.x <= 0 || radii.y <= 0) return *this;
    // Passed as not exact because the estimate can change faster than the point moves: near the
    // centre it jumps between -radii.x and -radii.y with direction. Tiles settled from one value
    // could then be wrong.
    Shape(
        ctr.x - radii.x, ctr.y - radii.y, ctr.x + radii.x, ctr.y + radii.y, c, false,
        [&](Vector2 p) {
            // Distance estimate k1 (k1 - 1) / k2: exact on the axes, close enough elsewhere for a 1 px ramp.
            float dx = p.x - ctr.x, dy = p.y - ctr.y;
            float k1 = Len(dx / radii.x, dy / radii.y);
            float k2 = Len(dx / (radii.x * radii.x), dy / (radii.y * radii.y));
            // k2 is 0 at the centre itself, where the division would be 0 / 0.
            return k2 > 0 ? k1 * (k1 - 1) / k2 : -std::min(radii.x, radii.y);
        },
        false);
    return *this;
}

Painter& Painter::Rectangle(Rect r, Color c) {
    return RoundedRectangle(r, 0, c);
}

Painter& Painter::RoundedRectangle(Rect r, float radius, Color c) {
    Vector2 half{r.width / 2, r.height / 2};
    Vector2 ctr{r.x + half.x, r.y + half.y};
    // Limits the radius to half the shorter side, so a 20 x 10 rectangle with radius 50 gets 5 and
    // becomes a capsule.
    radius = std::clamp(radius, 0.0f, std::min(half.x, half.y));
    Shape(r.x, r.y, r.x + r.width, r.y + r.height, c, false,
          [&](Vector2 p) { return BoxDistance(p, ctr, half, radius); });
    return *this;
}

Painter& Painter::Polygon(const std::vector<Vector2>& pts, Color c) {
    if (pts.size() < 3) return *this;
    float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (auto p : pts) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    Shape(x0, y0, x1, y1, c, false, [&](Vector2 p) {
        bool inside = false;
        float d = 1e30f;
        // j trails i and starts at the last point, so the closing edge is included without
        // repeating the first point.
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            Vector2 a = pts[j], b = pts[i];
            d = std::min(d, SegmentDistance(p, a, b));
            // Counts edges crossed by a ray going right from p. The first test passes only when
            // the edge's ends lie on different sides of p.y, so horizontal edges never reach the
            // division, and a vertex shared by two edges is not counted twice when the outline
            // passes through it.
            if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x)
                inside = !inside;
        }
        return inside ? -d : d;
    });
    return *this;
}

Painter& Painter::Line(Vector2 a, Vector2 b, float thickness, Color c) {
    float h = thickness / 2;
    Shape(std::min(a.x, b.x) - h, std::min(a.y, b.y) - h, std::max(a.x, b.x) + h, std::max(a.y, b.y) + h, c,
          false, [&](Vector2 p) { return SegmentDistance(p, a, b) - h; });
    return *this;
}

Painter& Painter::Stripes(Color c, float period, float thickness, float angleDegrees, bool atop) {
    if (period <= 0 || thickness <= 0) return *this;
    float nx = std::cos(angleDegrees * kDeg2Rad), ny = std::sin(angleDegrees * kDeg2Rad);
    Shape(0, 0, float(width_), float(height_), c, atop, [&](Vector2 p) {
        // Shifts the pattern so that a band starts at the origin rather than being centred on it.
        // With period 10, thickness 4 and angle 0, bands cover 0 to 4, 10 to 14 and so on: x = 9
        // gives t = 7, m = -3 and a distance of 1, outside.
        float t = p.x * nx + p.y * ny - thickness / 2;
        float m = t - period * std::round(t / period); // offset from the nearest band centre
        return std::fabs(m) - thickness / 2;
    });
    return *this;
}

Painter& Painter::VerticalGradient(Color top, Color bottom, bool atop) {
    for (int y = 0; y < height_; ++y) {
        // Taken at the row's centre, so the end colours are approached but not reached: with 4
        // rows, t runs from 0.125 to 0.875.
        float t = (y + 0.5f) / height_;
        Color c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                top.b + (bottom.b - top.b) * t, top.a + (bottom.a - top.a) * t};
        for (int x = 0; x < width_; ++x)
            Blend(x, y, c, 1, atop);
    }
    return *this;
}

void Painter::SetEveryPixel(bool on) {
    g_everyPixel.store(on, std::memory_order_relaxed);
}

Color Painter::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    return px_[static_cast<size_t>(y) * width_ + x];
}

namespace {
// lround(v * 255) for v in [0, 1], without the library call: for x ≥ 0 both the whole part and
// the fraction are exact, so this rounds half up just as lround does.
uint8_t ToByte(float v) {
    const float x = Clamp01(v) * 255;
    const int i = static_cast<int>(x);
    return static_cast<uint8_t>(i + (x - static_cast<float>(i) >= 0.5f ? 1 : 0));
}
} // namespace

std::vector<uint8_t> Painter::ToRgba() const {
    std::vector<uint8_t> rgba(px_.size() * 4);
    uint8_t* d = rgba.data();
    for (int y = 0; y < height_; ++y) {
        const Color* row = &px_[static_cast<size_t>(y) * width_];
        for (int x = 0; x < width_; ++x, d += 4) {
            Color c = row[x];
            if (c.a <= 0) {
                // Bilinear filtering mixes in the colour of clear neighbours: give them the average
                // colour of the painted pixels around, so edges do not darken when scaled.
                float r = 0, g = 0, b = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const int ny = y + dy;
                    if (ny < 0 || ny >= height_) continue;
                    const Color* nrow = &px_[static_cast<size_t>(ny) * width_];
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        if (nx < 0 || nx >= width_) continue;
                        if (const Color& o = nrow[nx]; o.a > 0) r += o.r, g += o.g, b += o.b, ++n;
                    }
                }
                if (n <= 0) {
                    d[0] = d[1] = d[2] = d[3] = 0;
                    continue;
                }
                // Alpha stays 0, so the pixel is still invisible. Neighbours are read from the
                // canvas, not from the output, so borrowed colour spreads no farther than one
                // pixel.
                c = Color{r / n, g / n, b / n, 0};
            }
            d[0] = ToByte(c.r), d[1] = ToByte(c.g), d[2] = ToByte(c.b), d[3] = ToByte(c.a);
        }
    }
    return rgba;
}

std::shared_ptr<Sprite> Painter::ToSprite(float pixelsPerUnit, Vector2 pivot) const {
    return Sprite::Create(width_, height_, ToRgba(), pixelsPerUnit, pivot);
}

} // namespace engine
