#pragma once
// What a canvas draws and presses hit: its object's rectangle, tinted by color.
#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace engine {

class Graphic : public Component {
public:
    Color color = Color::White();
    bool raycastTarget = true; // false: presses go through to what is below
};

} // namespace engine
