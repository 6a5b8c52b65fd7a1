#pragma once
// SDL_ttf, loaded when text is first painted (or ahead of that, beside the window's start-up)
// instead of at exec: with FreeType, HarfBuzz and GLib it is nine libraries the loader would map and
// bind before main, and a headless run paints no text unless it captures. The game calls SDL_ttf's
// functions as usual; TtfLibrary.cpp defines the ones it uses to reach the loaded library. Only its
// headers are used at build time.
#include <string>

namespace engine {

class TtfLibrary {
public:
    // The run-time name of the library the build's headers belong to.
    static constexpr const char* kFileName = "libSDL2_ttf-2.0.so.0";

    // Loads it once per process (a second caller waits for the first); false, with the reason in
    // *why, when it cannot be used. Safe from any thread.
    static bool Load(std::string* why = nullptr);
    // Whether Load has succeeded in this process.
    static bool Loaded();
};

} // namespace engine
