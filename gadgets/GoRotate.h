#pragma once
// Spins an object about its own depth axis at a fixed angular speed, for as long as it is active.
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"

class GoRotate : public engine::Component {
public:
    // Degrees per second; clockwise as the 2D camera sees it when `clockwise`. Real time when
    // `unscaled`, so it turns on while the game's time scale is 0. Ends once the target is
    // inactive or gone. Not started by itself: the caller runs it on this component.
    engine::Routine Rotate(engine::GameObject* target, float speed, bool clockwise, bool unscaled);
};
