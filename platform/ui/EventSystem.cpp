/*
 * Looks through the current scene's live components for the event system that lets UI input
 * through.
 */
#include "platform/ui/EventSystem.h"

#include "platform/base/Current.h"
#include "platform/scene/Scene.h"

namespace engine {

EventSystem* EventSystem::Current() {
    EventSystem* found = nullptr;
    // Qualified because the member Current() hides the template of the same name here.
    engine::Current<Scene>::Get().ForEachLiveComponent([&](Component& c) {
        if (!found && c.isActiveAndEnabled())
            if (auto* es = dynamic_cast<EventSystem*>(&c)) found = es;
    });
    return found;
}

} // namespace engine
