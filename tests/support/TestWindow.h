#pragma once
// Window tests need a display. Without one they skip, except where PINATA_REQUIRE_DISPLAY is set
// (scripts/test.sh sets it and runs the suite under Xvfb): there a window that cannot open is a
// failure, so a broken display setup cannot pass as skipped tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "platform/frontend/WindowFrontEnd.h"

namespace testwindow {
inline bool DisplayRequired() {
    const char* v = std::getenv("PINATA_REQUIRE_DISPLAY");
    return v && *v && std::string(v) != "0";
}

// Keeps SDL's video running until the process ends. Once video stops, SDL closes the display and
// Mesa unloads its GL driver; what the driver allocated once then shows under ASan as a leak in an
// unknown module, which no suppression can name (tests/lsan.supp names the libraries it can).
inline void KeepVideoUntilExit() {
    static const bool kept = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    (void)kept;
}

// A window for a test (null, with the reason, when none can be opened); see KeepVideoUntilExit.
inline std::unique_ptr<engine::WindowFrontEnd> OpenWindow(engine::Engine& e, const std::string& title,
                                                          std::string* error) {
    auto fe = engine::WindowFrontEnd::Open(e, title, error);
    if (fe) KeepVideoUntilExit();
    return fe;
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
