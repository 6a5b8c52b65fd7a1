#include "platform/frontend/Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/engine/Engine.h"
#include "platform/frontend/FrontEnd.h"
#include "platform/frontend/ScriptPlayer.h"
#include "platform/sdk/BackendSdk.h"

namespace engine {

long long RunFrames(Engine& e, FrontEnd& fe, const RunOptions& o) {
    using clock = std::chrono::steady_clock;
    constexpr double kHeadlessStep = 1.0 / 60.0;
    constexpr double kMaxFrameRate = 1000;
    long long frames = 0;
    // The first frame is due at once.
    auto last = clock::now() - std::chrono::milliseconds(1000);
    for (;;) {
        if (o.maxFrames >= 0 && frames >= o.maxFrames) break;
        if (o.maxSeconds >= 0 && e.clock().realtime() + 1e-9 >= o.maxSeconds) break;
        if (o.headless && o.script && o.maxFrames < 0 && o.maxSeconds < 0 && o.script->finished()) break;
        e.input().BeginFrame();
        fe.PollEvents(e);
        if (fe.quitRequested()) break;
        if (o.script && !o.script->ApplyDue(e)) break;
        if (o.beforeFrame) o.beforeFrame(e);
        double dt = kHeadlessStep;
        if (!o.headless) {
            // Pace to the target frame rate; the measured time is what the frame gets.
            // A completion handed to the main thread (a save landing, a sign-in answered) starts the
            // next frame early, so a chain of them is not paced a frame per step; never more than
            // kMaxFrameRate frames a second (a fresh start's chain to the menu is five such steps,
            // each frame of it a millisecond or two: a lower cap would be most of its wait).
            const int fps = e.targetFrameRate() > 0 ? e.targetFrameRate() : 60;
            const auto budget =
                std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps));
            const auto least = std::chrono::duration_cast<clock::duration>(
                std::chrono::duration<double>(1.0 / kMaxFrameRate));
            auto now = clock::now();
            if (now - last < least) std::this_thread::sleep_for(least - (now - last));
            e.mainThread().WaitUntilPosted(last + budget);
            now = clock::now();
            dt = frames == 0 ? 1.0 / fps : std::chrono::duration<double>(now - last).count();
            last = now;
        }
        if (o.headless && e.backend()) e.backend()->WaitIdle();
        e.Frame(dt);
        fe.Present(e);
        ++frames;
    }
    e.trace().Flush();
    return frames;
}

} // namespace engine
