/*
 * Walks the scene's live components and returns the first event system that is active and enabled,
 * or null.
 */
#include "platform/EventSystem.h"

#include "platform/Engine.h"

namespace engine {

EventSystem* EventSystem::Current() {
    EventSystem* found = nullptr;
    Engine::Current().scene().ForEachLiveComponent([&](Component& c) {
        if (!found && c.isActiveAndEnabled())
            if (auto* es = dynamic_cast<EventSystem*>(&c)) found = es;
    });
    return found;
}

} // namespace engine
