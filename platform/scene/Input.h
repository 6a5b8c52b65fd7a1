#pragma once
// The primary pointer (left mouse button or the first touch) and the keyboard. Window events,
// scripts and the autopilot all feed them the same way, so they drive the game exactly as a
// finger and a keyboard do.
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Math.h"

namespace engine {

// The keys the front ends report; others are not fed.
enum class Key {
    Left,
    Right,
    Up,
    Down,
    Enter,
    Space,
    Escape,
    Tab,
    Backspace,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Count
};
// Names as scripts write them: "Left", "Enter", "Escape", "A" ...
std::string_view KeyName(Key k);
std::optional<Key> KeyFromName(std::string_view name);

class Input {
public:
    // Called by the engine at the start of each frame, before events are fed.
    void BeginFrame();
    void FeedDown(float x, float y);
    void FeedMove(float x, float y);
    void FeedUp(float x, float y);

    bool pointerDown() const { return down_; } // went down this frame
    bool pointerUp() const { return up_; }     // went up this frame
    bool pointerHeld() const { return held_; }
    Vector2 pointerPosition() const { return pos_; } // screen pixels, y down

    // A down and an up in one frame make a tap: both are seen, and the key is not held after.
    void FeedKeyDown(Key k);
    void FeedKeyUp(Key k);
    bool keyDown(Key k) const { return keyDown_[Index(k)]; } // went down this frame
    bool keyUp(Key k) const { return keyUp_[Index(k)]; }     // went up this frame
    bool keyHeld(Key k) const { return keyHeld_[Index(k)]; }

    // A virtual pointer: a finger moved by code (held keys, say). It is the primary pointer while
    // it is down, so whatever follows a drag follows it, but the UI ignores it and it presses
    // nothing. It goes down at `from` on the first drag, moves `dx` pixels per call and yields to
    // the real pointer: it cannot go down while that is held, and a real press lifts it.
    void DragVirtual(float dx, Vector2 from);
    void LiftVirtual();
    // The pointer's state of this frame came from the virtual pointer (down, moved or lifted).
    bool pointerVirtual() const { return virtualFrame_; }

    // The running engine's pointer and keys.
    static bool GetPointerDown();
    static bool GetPointer();
    static float PointerX();
    static bool GetKeyDown(Key k);
    static bool GetKey(Key k);

private:
    static size_t Index(Key k) { return static_cast<size_t>(k); }
    static constexpr size_t kKeys = static_cast<size_t>(Key::Count);

    bool down_ = false, up_ = false, held_ = false;
    Vector2 pos_;
    bool virtualHeld_ = false, virtualFrame_ = false;
    std::bitset<kKeys> keyDown_, keyUp_, keyHeld_;
};

} // namespace engine
