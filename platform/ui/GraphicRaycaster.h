#pragma once
// On a canvas object: while enabled, the canvas's graphics receive presses. Switched off (or
// absent), the canvas still shows but presses pass through it as if it were not there.
#include "platform/scene/Component.h"

namespace engine {

class GraphicRaycaster : public Component {};

} // namespace engine
