// The app's icon at the sizes a desktop asks for: a round badge that shows through its corners on
// any panel, with the pinata's stripes and its light outline still there at 16 px.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/GameArt.h"
#include "tests/support/CaseName.h"

using casename::PrintTo;

namespace {
struct IconSize {
    const char* name;
    int pixels;
};

class AppIconSize : public ::testing::TestWithParam<IconSize> {};

TEST_P(AppIconSize, IsARoundOpaqueBadgeWithThePinataStandingOut) {
    const int n = GetParam().pixels;
    const auto icon = app::GameArt::AppIcon(n);
    ASSERT_EQ(icon->width(), n);
    ASSERT_EQ(icon->height(), n);
    ASSERT_EQ(icon->pixels().size(), size_t(n) * n * 4);

    for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}})
        EXPECT_EQ(icon->PixelAt(x, y).a, 0) << "corner " << x << "," << y;
    for (int y = n / 10; y < n - n / 10; ++y)
        EXPECT_EQ(icon->PixelAt(n / 2, y).a, 1) << "the badge is see-through at row " << y;

    // The badge's sky runs from coral to violet and is never greener than red; the pinata's blue
    // body and green bands are, and its outline is near white.
    int inside = 0, pinata = 0, outline = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const auto p = icon->pixels().data() + (size_t(y) * n + x) * 4;
            if (p[3] < 255) continue;
            ++inside;
            pinata += p[1] > p[0] + 20;
            outline += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
    EXPECT_GT(inside, n * n / 2);
    EXPECT_GE(pinata * 100, inside * 8) << "the pinata's colours are lost";
    EXPECT_GE(outline * 100, inside * 5) << "the outline is lost";
}

INSTANTIATE_TEST_SUITE_P(DesktopSizes, AppIconSize,
                         ::testing::Values(IconSize{"Px16", 16}, IconSize{"Px32", 32}, IconSize{"Px48", 48},
                                           IconSize{"Px64", 64}, IconSize{"Px128", 128},
                                           IconSize{"Px256", 256}),
                         casename::ByName{});

TEST(AppIcon, RefusesSizesOutsideItsRange) {
    for (int bad : {-1, 0, app::GameArt::kAppIconMin - 1, app::GameArt::kAppIconMax + 1})
        EXPECT_THROW(app::GameArt::AppIcon(bad), std::invalid_argument) << bad;
}
} // namespace
