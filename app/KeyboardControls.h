#pragma once
// The game at the keyboard. Left/Right and A/D steer through the same drag path as a finger: a
// held key drags the engine's virtual pointer at a steady speed. Enter or Space presses the
// screen's main button, Esc closes a dialog or goes back (and pauses a run), P pauses and
// resumes. Presses go through the same checks as a finger's, so a key reaches only what a finger
// could reach.
#include <cstdint>

#include "platform/scene/Component.h"

namespace app {

struct KeyboardControlsDef {
    float steerScreensPerSecond = 0.8f; // how fast a held key moves the virtual finger, in screen widths
    float dragHeight = 0.8f;            // where the virtual finger goes down, as a fraction of the height
};

class KeyboardControls : public engine::Component {
public:
    explicit KeyboardControls(KeyboardControlsDef def = {}) : def_(def) {}

    void Awake() override;
    void OnDestroy() override;

private:
    // Every frame, paused or not (a frame hook): the overlay must hear Esc and P while paused.
    void OnFrame();
    void Steer();
    void PressMain();
    void Back();

    KeyboardControlsDef def_;
    uint64_t hook_ = 0;
};

} // namespace app
