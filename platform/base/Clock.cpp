#include "platform/base/Clock.h"

#include <algorithm>

#include "platform/base/Current.h"
#include "platform/base/Trace.h"

namespace engine {

int Clock::BeginFrame(double realDt, bool paused) {
    ++frame_;
    realDt = std::max(0.0, realDt);
    unscaledDelta_ = realDt;
    realtime_ += realDt;
    if (paused) {
        // The accumulator keeps its remainder, so the step rhythm carries on after the pause.
        delta_ = 0;
        return 0;
    }
    // A stalled window must not hand gameplay a huge step.
    delta_ = std::min(realDt, 1.0 / 3.0) * timeScale_;
    time_ += delta_;
    accumulator_ += delta_;
    int steps = 0;
    // The small tolerance keeps 60 frames of 1/60 s at exactly 50 steps despite rounding.
    while (accumulator_ + 1e-9 >= fixedDelta_ && steps < kMaxCatchUpSteps) {
        accumulator_ -= fixedDelta_;
        ++steps;
    }
    if (steps == kMaxCatchUpSteps && accumulator_ >= fixedDelta_) accumulator_ = 0; // drop the backlog
    if (accumulator_ < 0) accumulator_ = 0;
    fixedSteps_ += steps;
    return steps;
}

float Time::deltaTime() {
    return Current<Clock>::Get().deltaTime();
}
float Time::unscaledDeltaTime() {
    return Current<Clock>::Get().unscaledDeltaTime();
}
double Time::time() {
    return Current<Clock>::Get().time();
}
double Time::realtimeSinceStartup() {
    return Current<Clock>::Get().realtime();
}
float Time::timeScale() {
    return Current<Clock>::Get().timeScale();
}
float Time::fixedDeltaTime() {
    return static_cast<float>(Current<Clock>::Get().fixedDeltaTime());
}
int64_t Time::frameCount() {
    return Current<Clock>::Get().frameCount();
}
void Time::SetTimeScale(float s) {
    Clock& c = Current<Clock>::Get();
    if (c.timeScale() == s) return;
    c.SetTimeScale(s);
    Trace::Event("timescale", {{"value", c.timeScale()}});
}

} // namespace engine
