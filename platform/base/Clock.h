#pragma once
// The frame's clocks. Scaled and real time are kept apart everywhere; headless, the real clock
// is simulated too, so a seeded run is repeatable.
#include <cstdint>

namespace engine {

class Clock {
public:
    static constexpr double kFixedStep = 0.02;
    static constexpr int kMaxCatchUpSteps = 8;

    // Advances both clocks for a new frame of realDt seconds; returns the physics steps due.
    // A paused frame moves only the real clock and the frame count: no scaled time, no steps.
    int BeginFrame(double realDt, bool paused = false);
    void BeginFixedStep() { inFixedStep_ = true; }
    void EndFixedStep() { inFixedStep_ = false; }

    float deltaTime() const {
        return inFixedStep_ ? static_cast<float>(fixedDelta_) : static_cast<float>(delta_);
    }
    float unscaledDeltaTime() const { return static_cast<float>(unscaledDelta_); }
    double time() const { return time_; }
    double realtime() const { return realtime_; }
    float timeScale() const { return timeScale_; }
    void SetTimeScale(float s) { timeScale_ = s < 0 ? 0 : s; }
    double fixedDeltaTime() const { return fixedDelta_; }
    int64_t frameCount() const { return frame_; }
    bool inFixedStep() const { return inFixedStep_; }
    int64_t fixedStepCount() const { return fixedSteps_; }

private:
    double time_ = 0, realtime_ = 0, delta_ = 0, unscaledDelta_ = 0;
    double fixedDelta_ = kFixedStep, accumulator_ = 0;
    float timeScale_ = 1;
    int64_t frame_ = 0, fixedSteps_ = 0;
    bool inFixedStep_ = false;
};

// The clocks of the running engine, as gameplay code reads them.
struct Time {
    static float deltaTime();
    static float unscaledDeltaTime();
    static double time();
    static double realtimeSinceStartup();
    static float timeScale();
    static void SetTimeScale(float s);
    static float fixedDeltaTime();
    static int64_t frameCount();
};

} // namespace engine
