// A canvas turned into bytes: each channel rounds to the nearest byte, half-way values up, as
// lround does; a clear pixel takes the mean colour of its painted neighbours. Shapes settle whole
// tiles at once and paint what looking at every pixel paints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/sprite/Painter.h"
#include "tests/support/CaseName.h"

using engine::Color;
using engine::Painter;

TEST(PainterBytes, RoundLikeLroundAcrossTheRangeAndAtEveryHalfStep) {
    std::vector<float> values;
    for (int k = 0; k <= 255 * 8; ++k)
        values.push_back(k / (255.0f * 8)); // eighths of a step: every half-way point among them
    for (int k = 0; k < 255; ++k) {
        const float half = (k + 0.5f) / 255;
        values.push_back(std::nextafter(half, 0.0f));
        values.push_back(std::nextafter(half, 1.0f));
    }
    values.push_back(-0.25f); // out of range: clamped
    values.push_back(1.5f);
    Painter p(int(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i)
        p.Rectangle({float(i), 0, 1, 1}, Color{values[i], 0, 1, 1});
    const std::vector<uint8_t> rgba = p.ToRgba();
    ASSERT_EQ(rgba.size(), values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) {
        const float v = std::fmin(std::fmax(values[i], 0.0f), 1.0f);
        ASSERT_EQ(int(rgba[i * 4]), int(std::lround(v * 255))) << "value " << values[i];
        ASSERT_EQ(int(rgba[i * 4 + 3]), 255);
    }
}

TEST(PainterBytes, AClearPixelTakesTheMeanColourOfItsPaintedNeighbours) {
    Painter p(3, 2);
    p.Rectangle({0, 0, 1, 1}, Color{1, 0, 0, 1});
    p.Rectangle({0, 1, 1, 1}, Color{0, 0, 1, 0.5f});
    const std::vector<uint8_t> rgba = p.ToRgba();
    // (1, 0): clear, next to both painted pixels.
    EXPECT_EQ(int(rgba[4 + 0]), 128);
    EXPECT_EQ(int(rgba[4 + 2]), 128);
    EXPECT_EQ(int(rgba[4 + 3]), 0);
    // (2, 0): clear with no painted neighbour: all zero.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(int(rgba[8 + c]), 0);
    EXPECT_EQ(p.ToSprite()->pixels(), rgba);
}

// Whole tiles well inside or outside a shape are settled at once; the bytes must be those that
// looking at every pixel gives, edges, canvas borders and partial tiles included.
namespace {
using engine::Rect;
using engine::Vector2;

struct ShapeCase {
    const char* name;
    int w, h;
    std::function<void(Painter&)> paint;
};
using casename::PrintTo;

std::vector<Vector2> StarPoints(Vector2 c, int points, float outer, float inner) {
    std::vector<Vector2> out;
    for (int i = 0; i < points * 2; ++i) {
        const float a = (-90 + i * 180.0f / points) * engine::kDeg2Rad;
        const float r = i % 2 ? inner : outer;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

const ShapeCase kShapes[] = {
    {"LargeCircle", 131, 97,
     [](Painter& p) {
         p.Circle({60.3f, 47.9f}, 44.2f, Color{0.9f, 0.2f, 0.3f, 1});
     }},
    {"TranslucentCircleOverFill", 64, 64,
     [](Painter& p) {
         p.Fill(Color{0.1f, 0.2f, 0.5f, 1}).Circle({32, 32}, 30, Color{1, 1, 1, 0.35f});
     }},
    {"Ring", 100, 100,
     [](Painter& p) {
         p.Ring({50, 50}, 36, 14, Color{0.2f, 0.8f, 0.4f, 0.9f});
     }},
    {"RoundedBoxWholeCanvas", 311, 91,
     [](Painter& p) {
         p.RoundedRectangle({0, 0, 311, 91}, 28, Color{1, 0.4f, 0.2f, 1});
     }},
    {"RoundedBoxFractional", 77, 53,
     [](Painter& p) {
         p.RoundedRectangle({3.3f, 2.7f, 70.1f, 40.6f}, 12.5f, Color{0.3f, 0.2f, 0.6f, 0.8f});
     }},
    {"ThinRectangle", 40, 40,
     [](Painter& p) {
         p.Rectangle({5.5f, 0, 0.6f, 40}, Color{0, 0, 0, 0.5f});
     }},
    {"StarPolygon", 161, 161,
     [](Painter& p) {
         p.Polygon(StarPoints({80, 80}, 14, 76, 48), Color{1, 0.8f, 0, 1});
     }},
    {"SelfCrossingPolygon", 90, 70,
     [](Painter& p) {
         p.Polygon({{5, 5}, {85, 65}, {85, 5}, {5, 65}}, Color{0.2f, 0.5f, 1, 0.7f});
     }},
    {"PolygonPartlyOffCanvas", 60, 60,
     [](Painter& p) {
         p.Polygon({{-20, -10}, {70, 10}, {30, 90}}, Color{0.6f, 0.1f, 0.9f, 1});
     }},
    {"DiagonalLine", 120, 80,
     [](Painter& p) {
         p.Line({4, 70}, {113, 9}, 11, Color{1, 1, 1, 1});
     }},
    {"StripesAtopADisc", 128, 128,
     [](Painter& p) {
         p.Circle({64, 64}, 54, Color{0.98f, 0.96f, 0.94f, 1});
         p.Stripes(Color{0.9f, 0.15f, 0.25f, 1}, 20, 8, 45, true);
         p.Stripes(Color{0, 0, 0, 0.22f}, 14, 3, 90, true);
     }},
    {"EllipseAndGradient", 96, 72,
     [](Painter& p) {
         p.Ellipse({48, 36}, {40, 22}, Color{0.3f, 0.9f, 0.5f, 1});
         p.VerticalGradient(Color{1, 1, 1, 0.2f}, Color{0, 0, 0, 0.2f}, true);
     }},
    {"ShapesSmallerThanATile", 9, 7,
     [](Painter& p) {
         p.Circle({4, 3}, 2.2f, Color{1, 0, 0, 1});
         p.Line({0, 6}, {8, 0}, 1.5f, Color{0, 0, 1, 0.6f});
     }},
};

class PainterTiles : public ::testing::TestWithParam<ShapeCase> {
protected:
    void TearDown() override { Painter::SetEveryPixel(false); }
};

TEST_P(PainterTiles, PaintTheSameBytesAsLookingAtEveryPixel) {
    const ShapeCase& c = GetParam();
    Painter::SetEveryPixel(true);
    Painter slow(c.w, c.h);
    c.paint(slow);
    Painter::SetEveryPixel(false);
    Painter fast(c.w, c.h);
    c.paint(fast);
    const std::vector<uint8_t> want = slow.ToRgba(), got = fast.ToRgba();
    ASSERT_EQ(got.size(), want.size());
    size_t painted = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_EQ(std::memcmp(&got[i], &want[i], 4), 0) << "pixel " << (i / 4) % c.w << "," << (i / 4) / c.w;
        painted += want[i + 3] > 0;
    }
    EXPECT_GT(painted, 0u); // the case draws something
}

INSTANTIATE_TEST_SUITE_P(Shapes, PainterTiles, ::testing::ValuesIn(kShapes), casename::ByName{});
} // namespace
