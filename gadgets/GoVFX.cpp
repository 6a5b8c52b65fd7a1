/*
 * Start copies the template list into a map by name, and RequestVfx places copies from that map.
 * Instance() is set earlier, in Awake, so a request made before Start finds no effect and only
 * logs a warning. Templates added to the list after Start are not picked up.
 */
#include "gadgets/GoVFX.h"

#include "platform/base/Log.h"
#include "platform/scene/Scene.h"

GoVFX* GoVFX::instance = nullptr;

void GoVFX::Awake() {
    instance = this;
}

void GoVFX::Start() {
    RegisterVisualEffects();
}

void GoVFX::OnDestroy() {
    // Leaves the pointer alone if another registry has taken it since.
    if (instance == this) instance = nullptr;
}

void GoVFX::RegisterVisualEffects() {
    for (const engine::Template& t : vfxTemplates) {
        // The first of two same-named effects wins, so the scene's order decides.
        if (_vfxDictionary.contains(t.name())) {
            engine::Log::Warning("GoVFX: " + t.name() + " was assigned twice, Registration was ignored.");
            continue;
        }
        _vfxDictionary.emplace(t.name(), t);
    }
}

void GoVFX::RequestVfx(const std::string& key, engine::Vector2 spawnPosition) {
    auto it = _vfxDictionary.find(key);
    if (it == _vfxDictionary.end()) {
        engine::Log::Warning("VFX with key " + key + " is not registered.");
        return;
    }
    gameObject().scene().Instantiate(it->second, {spawnPosition.x, spawnPosition.y, 0});
}
