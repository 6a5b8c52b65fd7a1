#pragma once
// The primary pointer: left mouse button or the first touch. Window events, scripts and the
// autopilot all feed it the same way, so they drive the game exactly as a finger does.
#include "platform/base/Math.h"

namespace engine {

class Input {
public:
    // Called by the engine at the start of each frame, before events are fed.
    void BeginFrame() {
        down_ = false;
        up_ = false;
    }
    void FeedDown(float x, float y);
    void FeedMove(float x, float y);
    void FeedUp(float x, float y);

    bool pointerDown() const { return down_; } // went down this frame
    bool pointerUp() const { return up_; }     // went up this frame
    bool pointerHeld() const { return held_; }
    Vector2 pointerPosition() const { return pos_; } // screen pixels, y down

    // The running engine's pointer.
    static bool GetPointerDown();
    static bool GetPointer();
    static float PointerX();

private:
    bool down_ = false, up_ = false, held_ = false;
    Vector2 pos_;
};

} // namespace engine
