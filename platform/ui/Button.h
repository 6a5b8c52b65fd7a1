#pragma once
// A control that clicks when pressed and released over it. Its hit area is its object's graphic,
// or its rectangle when the object has none; presses on its children's graphics count as its own.
#include <functional>

#include "platform/scene/Component.h"

namespace engine {

class Button : public Component {
public:
    std::function<void()> onClick;
    bool interactable = true; // false: presses reach it but never click
};

} // namespace engine
