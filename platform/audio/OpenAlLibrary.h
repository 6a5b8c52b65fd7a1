#pragma once
// OpenAL, loaded by the sound device's own opening thread instead of at exec, so the loader maps
// and binds it beside the window's start-up rather than before main. The device calls OpenAL's
// functions as usual; OpenAlLibrary.cpp defines the ones it uses to reach the loaded library. Only
// its headers are used at build time.
#include <string>

namespace engine {

class OpenAlLibrary {
public:
    // The run-time name of the library the build's headers belong to.
    static constexpr const char* kFileName = "libopenal.so.1";

    // Loads it once per process (a second caller waits for the first); false, with the reason in
    // *why, when it cannot be used. Until it has loaded, OpenAL's functions do nothing and open
    // no device. Safe from any thread.
    static bool Load(std::string* why = nullptr);
    static bool Loaded();
};

} // namespace engine
