#pragma once
// Drives frames: front-end events, script actions, one engine frame, presentation.
#include <functional>

namespace engine {

class Engine;
class FrontEnd;
class ScriptPlayer;

struct RunOptions {
    bool headless = false;                    // fixed 1/60 s steps with a simulated real clock, no pacing
    long long maxFrames = -1;                 // stop after this many frames (-1: no limit)
    double maxSeconds = -1;                   // stop after this much real (or simulated) time
    ScriptPlayer* script = nullptr;           // stops the run when it quits or, headless, when it ends
    std::function<void(Engine&)> beforeFrame; // e.g. the autopilot, after input was fed
};

// Returns the number of frames run.
long long RunFrames(Engine& e, FrontEnd& fe, const RunOptions& o);

} // namespace engine
