#pragma once
// The command line of `pinata`: parsed and checked before anything starts.
#include <string>
#include <utility>
#include <vector>

namespace app {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool headless = false;
    bool autoplay = false;
    long long frames = -1;
    double seconds = -1;
    std::string script;
    std::string trace;
    std::string scene = "game";  // "game" or "gadgets" (the toolkit's showcase)
    unsigned long long seed = 1; // headless default; the window seeds from the clock unless given
    bool seedGiven = false;
    std::vector<std::pair<std::string, std::string>> sets; // --set KEY=VALUE, in order
    int iconSize = 0;                                      // --write-icon SIZE FILE: 0 when not given
    std::string iconFile;

    // False with a message for an unknown flag or a bad value.
    static bool Parse(const std::vector<std::string>& args, CommandLine& out, std::string* error);
    static std::string Usage();
};

} // namespace app
