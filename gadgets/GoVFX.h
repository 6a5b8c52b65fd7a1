#pragma once
// A registry of visual-effect templates by name that places a copy of one at a point on request.
// Each copy is expected to remove itself when its effect is over.
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"
#include "platform/scene/Template.h"

class GoVFX : public engine::Component {
public:
    static GoVFX* Instance() { return instance; }

    // Scene settings: the effects, each known by its template's name.
    std::vector<engine::Template> vfxTemplates;

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    // A copy of the effect registered under `key` at (x, y, 0), unrotated, at the scene's root.
    void RequestVfx(const std::string& key, engine::Vector2 spawnPosition);

private:
    static GoVFX* instance;

    void RegisterVisualEffects();

    std::unordered_map<std::string, engine::Template> _vfxDictionary;
};
