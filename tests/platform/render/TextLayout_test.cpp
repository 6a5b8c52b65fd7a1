// A label fitted to its box is rendered by the same search that finds its size: the size is the one
// FitPixelSize finds, and the pixels are those of a fresh render at that size. That size is the one
// bisecting the sizes for the largest that fits finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/render/FontCache.h"
#include "platform/render/TextLayout.h"
#include "tests/support/CaseName.h"

using engine::FontCache;
using engine::TextLayout;

namespace {

// One label and the box it must fit. A wrap of 0 breaks the text at its newlines only, while a
// positive wrap is the width in pixels at which lines break. Fitting starts from maxPixelSize and
// only ever goes down from it.
struct FitCase {
    const char* name;
    std::string text;
    int maxPixelSize, wrap, align, boxW, boxH;
};
using casename::PrintTo;

const FitCase kFits[] = {
    {"FitsAtTheSizeAsked", "PLAY", 60, 0, 1, 400, 100},
    {"ShrinksToFitItsWidth", "PINATA PLUNGE", 120, 0, 1, 300, 200},
    {"ShrinksTwoCentredLines", "PINATA\nPLUNGE", 150, 0, 1, 500, 165},
    {"WrapsAndShrinksRightAligned", "Your saved progress was changed outside the game", 52, 400, 2, 400, 120},
    {"NothingFitsSoSizeOne", "far too long for this box", 40, 0, 0, 3, 2},
    {"SizeOneAsked", "x", 1, 0, 1, 50, 50},
};

class TextFitting : public ::testing::TestWithParam<FitCase> {};

TEST_P(TextFitting, RendersAtTheFittedSizeWhatARenderAtThatSizeShows) {
    const FitCase& c = GetParam();
    FontCache fonts;
    // This search only measures. The one inside RenderFitting has to arrive at the same size by
    // itself.
    const int want = TextLayout::FitPixelSize(fonts, c.text, c.maxPixelSize, true, c.wrap, c.boxW, c.boxH);
    int size = 0;
    SDL_Surface* got = TextLayout::RenderFitting(fonts, c.text, c.maxPixelSize, true, c.wrap, c.align, c.boxW,
                                                 c.boxH, &size);
    ASSERT_NE(got, nullptr) << "no font? " << TTF_GetError();
    EXPECT_EQ(size, want);
    // No box is passed here, so the size just found is all this render shares with the search.
    SDL_Surface* fresh = TextLayout::Render(fonts, c.text, size, true, c.wrap, c.align);
    ASSERT_NE(fresh, nullptr);
    // Size and format must agree before the loop, which walks both surfaces with the dimensions of
    // got.
    ASSERT_EQ(got->w, fresh->w);
    ASSERT_EQ(got->h, fresh->h);
    ASSERT_EQ(got->format->format, fresh->format->format);
    // Rows are compared one at a time because each surface has its own pitch, and the bytes past
    // the last pixel of a row are padding that need not match.
    for (int y = 0; y < got->h; ++y)
        ASSERT_EQ(std::memcmp(static_cast<const Uint8*>(got->pixels) + y * got->pitch,
                              static_cast<const Uint8*>(fresh->pixels) + y * fresh->pitch,
                              size_t(got->w) * got->format->BytesPerPixel),
                  0)
            << "row " << y;
    SDL_FreeSurface(got);
    SDL_FreeSurface(fresh);
}

INSTANTIATE_TEST_SUITE_P(Labels, TextFitting, ::testing::ValuesIn(kFits), casename::ByName{});

// The plain reference search: the largest size up to maxPixelSize whose text fits the box. If 75
// is asked and 20 is the largest that fits, it tries 75, then 38, 19, 28, 23, 21 and 20. It relies
// on every size below a fitting one fitting too.
int Bisected(FontCache& fonts, const std::string& text, int maxPixelSize, bool bold, int wrap, int boxW,
             int boxH) {
    // A failed measurement counts as not fitting, and w and h are looked at only after Measure has
    // succeeded.
    auto fits = [&](int px) {
        int w = 0, h = 0;
        return TextLayout::Measure(fonts, text, px, bold, wrap, w, h) && w <= boxW && h <= boxH;
    };
    if (maxPixelSize <= 1 || fits(maxPixelSize)) return std::max(maxPixelSize, 1);
    // The size asked for is already known not to fit, so the range ends one below it.
    int lo = 1, hi = maxPixelSize - 1;
    while (lo < hi) {
        // The middle is rounded up so that the range always shrinks: with lo 19 and hi 20,
        // rounding down would give 19 again and lo = mid would loop forever.
        const int mid = (lo + hi + 1) / 2;
        (fits(mid) ? lo = mid : hi = mid - 1);
    }
    // When nothing larger fits, this is 1, a size that was never measured.
    return lo;
}

TEST(TextFitting, FindsTheSizeABisectionFindsForBoxesOfEverySize) {
    FontCache fonts;
    int shrunk = 0;
    const std::pair<const char*, int> texts[] = {{"PINATA\nPLUNGE", 0},
                                                 {"Connecting...", 0},
                                                 {"1,250,000", 0},
                                                 {"This version of the game is too old to play on.", 260}};
    // 15 widths by 9 heights for each of the four texts make 540 boxes.
    for (auto [text, wrap] : texts)
        for (int boxW = 8; boxW <= 560; boxW += 37)
            for (int boxH = 6; boxH <= 200; boxH += 23) {
                const int want = Bisected(fonts, text, 75, true, wrap, boxW, boxH);
                ASSERT_EQ(TextLayout::FitPixelSize(fonts, text, 75, true, wrap, boxW, boxH), want)
                    << text << " in " << boxW << "x" << boxH;
                // Counts the boxes that needed a smaller size, so the check at the end shows that
                // the search really ran and did not just return 75.
                shrunk += want < 75;
            }
    EXPECT_GT(shrunk, 100); // most boxes are too small for the size asked
}

} // namespace
