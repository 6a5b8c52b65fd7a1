#pragma once
// Switches for everything under its object (itself included): alpha multiplies, and the
// two flags must hold for every group above an element.
#include "platform/scene/Component.h"

namespace engine {

class CanvasGroup : public Component {
public:
    float alpha = 1;
    bool interactable = true; // false: buttons below are pressed but never click
    bool blocksRaycasts =
        true; // false: graphics below are skipped by presses, which reach what is under them
};

} // namespace engine
