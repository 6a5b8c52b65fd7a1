/*
 * Turns pointer events fed in from outside into a position, a held state and down and up marks;
 * the getters read them from the engine's input object.
 */
#include "platform/Input.h"

#include "platform/Engine.h"

namespace engine {

void Input::FeedDown(float x, float y) {
    pos_ = {x, y};
    // A second down while held only moves the pointer, so one press leaves one down mark.
    if (!held_) down_ = true;
    held_ = true;
}

void Input::FeedMove(float x, float y) {
    pos_ = {x, y};
}

void Input::FeedUp(float x, float y) {
    pos_ = {x, y};
    if (held_) up_ = true;
    held_ = false;
}

bool Input::GetPointerDown() {
    return Engine::Current().input().pointerDown();
}
bool Input::GetPointer() {
    return Engine::Current().input().pointerHeld();
}
float Input::PointerX() {
    return Engine::Current().input().pointerPosition().x;
}

} // namespace engine
