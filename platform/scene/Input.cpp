/*
 * Turns fed pointer and key events into per-frame state: down and up flags that last until
 * BeginFrame clears them, and held flags that last until the release. BeginFrame has to run before
 * a frame's events, or it would wipe the flags they set. The real and the virtual pointer share
 * one state, and virtualHeld_ tells which of them owns it.
 */
#include "platform/scene/Input.h"

#include <array>

#include "platform/base/Current.h"

namespace engine {

namespace {
// Indexed by the Key value, so the order must follow the enum; too short a list would still
// compile and leave empty names at its end.
constexpr std::array<std::string_view, static_cast<size_t>(Key::Count)> kKeyNames = {
    "Left", "Right", "Up", "Down", "Enter", "Space", "Escape", "Tab", "Backspace", "A", "B", "C",
    "D",    "E",     "F",  "G",    "H",     "I",     "J",      "K",   "L",         "M", "N", "O",
    "P",    "Q",     "R",  "S",    "T",     "U",     "V",      "W",   "X",         "Y", "Z"};
} // namespace

std::string_view KeyName(Key k) {
    const auto i = static_cast<size_t>(k);
    return i < kKeyNames.size() ? kKeyNames[i] : std::string_view("?");
}

std::optional<Key> KeyFromName(std::string_view name) {
    for (size_t i = 0; i < kKeyNames.size(); ++i)
        if (kKeyNames[i] == name) return static_cast<Key>(i);
    return std::nullopt;
}

void Input::BeginFrame() {
    down_ = false;
    up_ = false;
    // Starting from the held state keeps the frame in which the virtual finger lifts marked as
    // virtual.
    virtualFrame_ = virtualHeld_;
    keyDown_.reset();
    keyUp_.reset();
}

void Input::FeedDown(float x, float y) {
    if (virtualHeld_) {
        // A real press takes over: the virtual finger lifts where it was, and this one goes down.
        virtualHeld_ = false;
        virtualFrame_ = false;
        up_ = true;
        // Cleared so that the test below sees a new press: this frame then reports both an up and
        // a down.
        held_ = false;
    }
    pos_ = {x, y};
    // A second down without an up between them only moves the pointer.
    if (!held_) down_ = true;
    held_ = true;
}

void Input::FeedMove(float x, float y) {
    if (virtualHeld_) return; // the mouse hovering does not move the virtual finger
    pos_ = {x, y};
}

void Input::FeedUp(float x, float y) {
    if (virtualHeld_) return; // a real release belongs to no real press
    pos_ = {x, y};
    if (held_) up_ = true;
    held_ = false;
}

void Input::FeedKeyDown(Key k) {
    if (!keyHeld_[Index(k)]) keyDown_[Index(k)] = true;
    keyHeld_[Index(k)] = true;
}

void Input::FeedKeyUp(Key k) {
    // A release with no press before it is ignored.
    if (keyHeld_[Index(k)] || keyDown_[Index(k)]) keyUp_[Index(k)] = true;
    keyHeld_[Index(k)] = false;
}

void Input::DragVirtual(float dx, Vector2 from) {
    if (!virtualHeld_) {
        if (held_) return; // a real finger is down: it steers
        virtualHeld_ = true;
        virtualFrame_ = true;
        pos_ = from;
        down_ = true;
        held_ = true;
        // The first call only puts the finger down and drops dx: with from.x 100 and dx 5, x is
        // 100 after it and 105 after the next call.
        return;
    }
    pos_.x += dx;
}

void Input::LiftVirtual() {
    if (!virtualHeld_) return;
    virtualHeld_ = false;
    up_ = true;
    held_ = false;
}

bool Input::GetPointerDown() {
    return Current<Input>::Get().pointerDown();
}
bool Input::GetPointer() {
    return Current<Input>::Get().pointerHeld();
}
float Input::PointerX() {
    return Current<Input>::Get().pointerPosition().x;
}
bool Input::GetKeyDown(Key k) {
    return Current<Input>::Get().keyDown(k);
}
bool Input::GetKey(Key k) {
    return Current<Input>::Get().keyHeld(k);
}

} // namespace engine
