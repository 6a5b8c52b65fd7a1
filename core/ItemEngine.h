#pragma once
// Carried by every item and rare item: drifts sideways between two walls, and once swallowed
// shrinks into the pinata while homing onto it, leaves an effect, makes the pinata pulse and goes.
#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/tween/Ease.h"

class ItemEngine : public engine::Component {
public:
    // Template setting.
    engine::Ease enterPinataEase = engine::Ease::InOutBack;

    void Start() override;
    void Update() override;

    // Called by the pinata once it has credited the catch. A second call changes nothing.
    void EnterPinata();

    bool caught() const { return isCaught; }

private:
    float moveSpeed = 2.5f;
    bool moveRight = true;
    engine::Weak<engine::GameObject> player;
    float xRangeBoundary = 2.2f;
    bool isCaught = false;
    float elapsedTime = 0;
    float enterPinataDuration = 0.45f;
    engine::Vector3 initialPosition;
};
