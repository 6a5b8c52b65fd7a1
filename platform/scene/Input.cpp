#include "platform/scene/Input.h"

#include "platform/base/Current.h"

namespace engine {

void Input::FeedDown(float x, float y) {
    pos_ = {x, y};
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
    return Current<Input>::Get().pointerDown();
}
bool Input::GetPointer() {
    return Current<Input>::Get().pointerHeld();
}
float Input::PointerX() {
    return Current<Input>::Get().pointerPosition().x;
}

} // namespace engine
