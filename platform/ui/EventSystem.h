#pragma once
// The scene's switch for UI input: without an enabled one on an active object, no press reaches
// any control.
#include "platform/scene/Component.h"

namespace engine {

class EventSystem : public Component {
public:
    // The first enabled event system on an active object; null if none.
    static EventSystem* Current();
};

} // namespace engine
