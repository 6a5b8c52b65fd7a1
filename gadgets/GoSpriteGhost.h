#pragma once
// Afterimage trails: at a fixed interval, fading copies of an object's sprite are dropped where
// the object stands. At most one trail per object.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"

class GoSpriteGhost : public engine::Component {
public:
    // Replaces any trail of the target with a new one: a batch of numberOfTrails ghosts now, then
    // one every `delay` seconds of game time while the target stays active.
    void StartGhosting(engine::GameObject* targetObject, int32_t numberOfTrails, float delay, float fadeTime);
    // Stops the target's trail, if any, and forgets it; ghosts already placed finish their fades.
    void StopGhosting(engine::GameObject* targetObject);
    void StopAllGhosting();

    void OnDisable() override;

    // Targets with a running trail.
    size_t trailCount() const { return activeGhosts.size(); }
    bool Ghosting(const engine::GameObject* targetObject) const;

private:
    engine::Routine GhostRoutine(engine::Weak<engine::GameObject> target, uint64_t id, int32_t n, float delay,
                                 float fadeTime);
    void CreateTrailSprite(engine::GameObject& target, int32_t n, float fadeTime);
    engine::Routine FadeSprite(engine::Weak<engine::GameObject> ghost, float duration);
    void StopGhosting(uint64_t id);

    // By the target's object id: an id is never reused, an address may be.
    std::unordered_map<uint64_t, engine::RoutineHandle> activeGhosts;
    // Ghosts still fading, so none is left half-faded when the component stops.
    std::vector<engine::Weak<engine::GameObject>> _fading;
};
