// The window's icon reaches the X server as the window manager reads it (_NET_WM_ICON: width,
// height, then one ARGB value a pixel), and pixels that do not match their size are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/frontend/WindowFrontEnd.h"
#include "tests/support/TestWindow.h"

using namespace engine;

namespace {
// A 3 × 2 picture with a different colour and alpha in every pixel, so a swapped channel or row shows.
std::vector<uint8_t> Pattern() {
    std::vector<uint8_t> px;
    for (int i = 0; i < 6; ++i)
        px.insert(px.end(), {uint8_t(40 * i), uint8_t(200 - 30 * i), uint8_t(10 + i), uint8_t(255 - 40 * i)});
    return px;
}
} // namespace

TEST(WindowIcon, ReachesTheWindowManagerAsArgbPixels) {
    Engine e;
    std::string error;
    auto fe = testwindow::OpenWindow(e, "icon test", &error);
    if (!fe) PINATA_NO_WINDOW(error);
    if (std::string(SDL_GetCurrentVideoDriver()) != "x11") GTEST_SKIP() << "not an X11 display";
    const auto px = Pattern();
    ASSERT_TRUE(fe->SetIcon(3, 2, px));
    const auto icon = testwindow::NetWmIcon(fe->window());
    ASSERT_EQ(icon.size(), 2u + 6u);
    EXPECT_EQ(icon[0], 3u);
    EXPECT_EQ(icon[1], 2u);
    for (size_t i = 0; i < 6; ++i) {
        const uint8_t* p = &px[i * 4];
        const unsigned long argb = (unsigned long)p[3] << 24 | p[0] << 16 | p[1] << 8 | p[2];
        EXPECT_EQ(icon[2 + i] & 0xffffffffUL, argb) << "pixel " << i;
    }
}

TEST(WindowIcon, RefusesPixelsThatDoNotMatchTheSizeAndKeepsTheIconItHad) {
    Engine e;
    std::string error;
    auto fe = testwindow::OpenWindow(e, "icon test", &error);
    if (!fe) PINATA_NO_WINDOW(error);
    const auto px = Pattern();
    ASSERT_TRUE(fe->SetIcon(3, 2, px));
    const auto before = testwindow::NetWmIcon(fe->window());
    EXPECT_FALSE(fe->SetIcon(4, 2, px));
    EXPECT_FALSE(fe->SetIcon(0, 0, {}));
    EXPECT_EQ(testwindow::NetWmIcon(fe->window()), before);
}

// The menu entry is installed as <app id>.desktop (packaging/), so the window's class is the app id.
TEST(WindowIcon, TheWindowsClassIsTheAppIdSoTheDesktopFindsItsEntry) {
    Engine e;
    std::string error;
    auto fe = testwindow::OpenWindow(e, "class test", &error);
    if (!fe) PINATA_NO_WINDOW(error);
    if (std::string(SDL_GetCurrentVideoDriver()) != "x11") GTEST_SKIP() << "not an X11 display";
    EXPECT_EQ(testwindow::WmClass(fe->window()), PINATA_APP_ID);
}
