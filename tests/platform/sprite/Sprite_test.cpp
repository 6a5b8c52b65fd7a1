// Sprites whose pixels are painted on first use: nothing is painted before something asks, the
// painter runs once however many threads ask, and a painter that gets the size wrong is caught.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sprite/Sprite.h"

using engine::Sprite;

namespace {
// Fills all channels with 255, then overwrites the first byte of each pixel, so a pixel reads (r,
// 255, 255, 255).
std::vector<uint8_t> Opaque(int w, int h, uint8_t r) {
    std::vector<uint8_t> px(size_t(w) * h * 4, 255);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = r;
    return px;
}
} // namespace

TEST(LazySprite, PaintsOnlyWhenItsPixelsAreFirstAskedFor) {
    int paints = 0;
    auto s = Sprite::CreateLazy(3, 2,
                                [&] {
                                    ++paints;
                                    return Opaque(3, 2, 40);
                                },
                                50, {0, 1});
    EXPECT_EQ(paints, 0);
    EXPECT_FALSE(s->painted());
    EXPECT_EQ(s->width(), 3);
    // The 50 passed above is pixels per world unit: 3 / 50 = 0.06.
    EXPECT_FLOAT_EQ(s->worldSize().x, 0.06f); // the size is known without painting
    EXPECT_EQ(paints, 0);

    // This first read runs the painter; pixels() below reuses its 24 bytes, so the count stays at
    // 1.
    EXPECT_EQ(s->PixelAt(2, 1).r, 40 / 255.0f);
    EXPECT_EQ(s->pixels().size(), 3u * 2 * 4);
    EXPECT_EQ(paints, 1);
    EXPECT_TRUE(s->painted());
}

TEST(LazySprite, ManyThreadsAskingPaintItOnce) {
    std::atomic<int> paints{0};
    auto s = Sprite::CreateLazy(64, 64, [&] {
        ++paints;
        return Opaque(64, 64, 7);
    });
    std::vector<std::thread> askers;
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&] { EXPECT_EQ(s->pixels()[0], 7); });
    // Joining comes before the count is read, so no asker can still be painting.
    for (auto& t : askers)
        t.join();
    EXPECT_EQ(paints.load(), 1);
}

TEST(LazySprite, APainterOfTheWrongSizeFailsAtFirstUseAndTriesAgain) {
    int paints = 0;
    auto s = Sprite::CreateLazy(4, 4, [&] {
        ++paints;
        return Opaque(4, 3, 0);
    });
    // 4 × 3 × 4 is 48 bytes where 64 are due. The failure is not remembered: the second read runs
    // the painter again, hence two paints, and the sprite stays unpainted.
    EXPECT_THROW(s->pixels(), std::logic_error);
    EXPECT_THROW(s->PixelAt(0, 0), std::logic_error);
    EXPECT_EQ(paints, 2);
    EXPECT_FALSE(s->painted());
}

TEST(LazySprite, RefusesABadSizeOrNoPainterAtOnce) {
    // Refused at creation, not at first use. An empty buffer would match a 0 × 4 sprite, so
    // comparing sizes after painting could not catch this one.
    EXPECT_THROW(Sprite::CreateLazy(0, 4, [] { return std::vector<uint8_t>{}; }), std::invalid_argument);
    EXPECT_THROW(Sprite::CreateLazy(4, 4, nullptr), std::invalid_argument);
    EXPECT_THROW(Sprite::CreateLazy(
                     4, 4, [] { return Opaque(4, 4, 0); }, 0),
                 std::invalid_argument);
}

TEST(Sprite, MadeFromPixelsIsPaintedFromTheStart) {
    auto s = Sprite::Create(2, 2, Opaque(2, 2, 9));
    EXPECT_TRUE(s->painted());
    EXPECT_EQ(s->pixels()[0], 9);
}
