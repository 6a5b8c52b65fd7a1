#pragma once
// Draws game art in code into an RGBA buffer and turns it into a Sprite. Coordinates are pixels
// from the top-left corner, y down, pixel centres at +0.5; shape edges are anti-aliased.
#include <memory>
#include <vector>

#include "platform/base/Math.h"
#include "platform/sprite/Sprite.h"

namespace engine {

class Painter {
public:
    // A transparent canvas. Throws std::invalid_argument on a size that is not positive.
    Painter(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Every shape is blended over what is there already. "atop" paints only where the canvas is
    // already painted and keeps its alpha, e.g. stripes on a disc.
    Painter& Fill(Color c);
    Painter& Circle(Vector2 centre, float radius, Color c);
    Painter& Ring(Vector2 centre, float radius, float thickness, Color c);
    Painter& Ellipse(Vector2 centre, Vector2 radii, Color c);
    Painter& Rectangle(Rect r, Color c);
    Painter& RoundedRectangle(Rect r, float cornerRadius, Color c);
    // Filled by the even-odd rule; any winding.
    Painter& Polygon(const std::vector<Vector2>& points, Color c);
    // Round-capped, thickness in pixels.
    Painter& Line(Vector2 a, Vector2 b, float thickness, Color c);
    // Parallel bands `thickness` wide every `period` pixels, turned by angleDegrees from vertical.
    Painter& Stripes(Color c, float period, float thickness, float angleDegrees, bool atop = false);
    Painter& VerticalGradient(Color top, Color bottom, bool atop = false);

    // Tests: every shape looks at every pixel of its box (the slow path the fast one must match).
    static void SetEveryPixel(bool on);

    Color PixelAt(int x, int y) const;
    // The canvas as Sprite pixels: 4 bytes a pixel, rounded to the nearest byte.
    std::vector<uint8_t> ToRgba() const;
    std::shared_ptr<Sprite> ToSprite(float pixelsPerUnit = 100, Vector2 pivot = {0.5f, 0.5f}) const;

private:
    // Blends c over every pixel of the box where the signed distance (pixels, negative inside)
    // says the shape is; coverage ramps over one pixel at the edge.
    // exact: sd is a true distance (it changes no faster than the point moves), so whole tiles
    // well inside or outside the shape are settled from one value.
    template <class Sd>
    void Shape(float x0, float y0, float x1, float y1, Color c, bool atop, Sd sd, bool exact = true);
    void Blend(int x, int y, Color c, float coverage, bool atop);

    int width_, height_;
    std::vector<Color> px_; // straight (not premultiplied) alpha
};

} // namespace engine
