#pragma once
// Window tests need a display. Without one they skip, except where PINATA_REQUIRE_DISPLAY is set
// (scripts/test.sh sets it and runs the suite under Xvfb): there a window that cannot open is a
// failure, so a broken display setup cannot pass as skipped tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

struct SDL_Window;

namespace testwindow {
inline bool DisplayRequired() {
    const char* v = std::getenv("PINATA_REQUIRE_DISPLAY");
    return v && *v && std::string(v) != "0";
}

// The window's _NET_WM_ICON as an X11 window manager reads it: width, height, then one ARGB value
// a pixel, top row first. Empty when the window has none or is not on X11. (Kept out of this
// header: Xlib's macros clash with the engine's names.)
std::vector<unsigned long> NetWmIcon(SDL_Window* window);
// The class of its WM_CLASS, by which a desktop matches it to a menu entry; empty off X11.
std::string WmClass(SDL_Window* window);
} // namespace testwindow

// Use where the window did not open, with the reason: fails or skips the test.
#define PINATA_NO_WINDOW(reason)                                                                             \
    do {                                                                                                     \
        if (testwindow::DisplayRequired())                                                                   \
            FAIL() << "no window, and PINATA_REQUIRE_DISPLAY is set: " << (reason);                          \
        GTEST_SKIP() << "no display: " << (reason);                                                          \
    } while (0)
