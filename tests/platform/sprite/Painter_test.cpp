// A canvas turned into bytes: each channel rounds to the nearest byte, half-way values up, as
// lround does; a clear pixel takes the mean colour of its painted neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/sprite/Painter.h"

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
