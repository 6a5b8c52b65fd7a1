#pragma once
// Keeps the camera either at a fixed point or at a fixed height above the pinata. Sits on the
// scene's main camera; the camera always stands on the shaft's centre line at z = -10.
#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"

class CameraEngine : public engine::Component {
public:
    static CameraEngine* Instance() { return instance; }

    // Scene settings.
    float offsetAbovePlayer = 1.5f; // above the pinata, or above the end of the descent

    void Awake() override;
    void OnDestroy() override;
    // After the frame's movement, so the view never lags the pinata by a frame.
    void LateUpdate() override;

    // Stands the camera at (targetPos.x, targetPos.y, -10).
    void SetFixedPosition(engine::Vector2 targetPos);
    // Starts or stops following; while stopped the camera stays where it is.
    void FollowTarget(bool status, engine::GameObject* target);

    bool following() const { return isFollowing; }

    // A short shake of the view (an obstacle hit), fading out over `seconds` of game time; the
    // camera comes back to where it would be without it.
    void Shake(float seconds, float amplitude);
    bool shaking() const { return shakeLeft_ > 0; }
    static constexpr float kHitShakeSeconds = 0.3f, kHitShakeAmplitude = 0.12f;

private:
    static CameraEngine* instance;

    bool isFollowing = false;
    engine::Weak<engine::GameObject> followTarget; // the pinata, which goes away at the end of a run
    float shakeSeconds_ = 0, shakeLeft_ = 0, shakeAmplitude_ = 0;
    engine::Vector3 shakeApplied_; // the offset added last frame, taken back before the next
};
