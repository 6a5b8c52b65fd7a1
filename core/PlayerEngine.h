#pragma once
// The pinata itself: drives the ascent through the physics step, turns horizontal drag into
// sideways velocity and a lean, meets items, rare items and obstacles, notices resurfacing, ends
// the ascent, reports the depth to the display, and pulses when it has swallowed an item.
#include <cstdint>
#include <limits>

#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"

class PlayerEngine : public engine::Component {
public:
    // The latest pinata.
    static PlayerEngine* Instance() { return instance; }

    // Rising under physics; false holds the pinata still (descent, revive offer, twitch).
    bool fixedRisingStateActive = false;
    // The ascent's speed ramp is over (stays true through a revive).
    bool atTopSpeed() const { return playerCurrentSpeed >= maxPlayerSpeed; }
    // Template setting: the visual child that leans into the direction of travel.
    engine::GameObject* pinataObject = nullptr;
    // Template setting: x of the shaft's inner wall faces either side of the centre line. The
    // body stops there and slides along them; without walls (the default) the shaft is open.
    float wallX = std::numeric_limits<float>::infinity();

    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    void FixedUpdate() override;
    void OnTriggerEnter2D(engine::Collider2D& other) override;

    // Called by the descent when the pinata has reached the bottom.
    void TriggerAscend();
    // Ends the ascent and starts the twitch. Only the first call of a pinata counts: capacity,
    // obstacles, the revive countdown and resurfacing can all end it within the same step.
    void EndAscend();
    // The swallow pulse, when an item's catch animation is over.
    void OnCollectionInflate();

private:
    static PlayerEngine* instance;

    engine::Routine Ascend();
    engine::Routine OnAscendAccelerate();
    engine::Routine DisplayCurrentHeight();
    void CheckIfPlayerResurfaced();
    // The sideways velocity `vx` cut so that this physics step of `dt` ends inside the walls.
    float AlongTheWalls(float vx, float dt) const;
    void FetchParts();

    float offset = 0;       // pointer x minus the anchor, screen pixels
    float makeShiftPos = 0; // the anchor: a screen x that trails the pointer
    bool userInputActive = false;
    float playerCurrentSpeed = 25;
    float maxPlayerSpeed = 350;
    engine::CircleCollider2D* col = nullptr;
    engine::Rigidbody2D* rb = nullptr;
    bool ascentEnded = false;
};
