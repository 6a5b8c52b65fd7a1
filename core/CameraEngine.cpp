/*
 * Places the camera once a frame in LateUpdate: last frame's shake offset is taken off, the
 * followed target sets the position, then a new offset goes on. Shake and FollowTarget only store
 * what that step reads, while SetFixedPosition moves the camera at once and ends any shake.
 */
#include "core/CameraEngine.h"

#include <cmath>

#include "platform/base/Clock.h"
#include "platform/base/Trace.h"
#include "platform/scene/Transform.h"

CameraEngine* CameraEngine::instance = nullptr;

namespace {
constexpr float kCameraZ = -10;
} // namespace

void CameraEngine::Awake() {
    instance = this;
}

void CameraEngine::OnDestroy() {
    if (instance == this) instance = nullptr;
}

void CameraEngine::LateUpdate() {
    // Without this a camera that is not following would drift, as each frame's offset would add to
    // the last.
    if (shakeApplied_.x != 0 || shakeApplied_.y != 0) {
        transform().SetPosition(transform().position() - shakeApplied_);
        shakeApplied_ = {};
    }
    engine::GameObject* target = followTarget.get();
    // A pinata on its way out (the level was just removed) no longer carries the view.
    if (isFollowing && target && !target->destroyed())
        transform().SetPosition({0, target->transform().position().y + offsetAbovePlayer, kCameraZ});
    if (shakeLeft_ <= 0) return;
    shakeLeft_ -= engine::Time::deltaTime();
    if (shakeLeft_ <= 0) return;
    // A fixed wobble, no random draws: the game's own sequence stays untouched.
    const float fade = shakeLeft_ / shakeSeconds_, t = static_cast<float>(engine::Time::time());
    shakeApplied_ = {shakeAmplitude_ * fade * std::sin(t * 90.0f),
                     shakeAmplitude_ * fade * std::cos(t * 70.0f), 0};
    transform().SetPosition(transform().position() + shakeApplied_);
}

void CameraEngine::Shake(float seconds, float amplitude) {
    // Written this way round, the test also refuses NaN, and shakeSeconds_ is never zero when it
    // divides.
    if (!(seconds > 0)) return;
    shakeSeconds_ = shakeLeft_ = seconds;
    shakeAmplitude_ = amplitude;
    engine::Trace::Event("shake", {{"seconds", seconds}, {"amplitude", amplitude}});
}

void CameraEngine::SetFixedPosition(engine::Vector2 targetPos) {
    shakeLeft_ = 0;
    // The position below is absolute; a remembered offset would be wrongly subtracted from it next
    // frame.
    shakeApplied_ = {};
    transform().SetPosition({targetPos.x, targetPos.y, kCameraZ});
}

void CameraEngine::FollowTarget(bool status, engine::GameObject* target) {
    followTarget = engine::Weak<engine::GameObject>(target);
    isFollowing = status;
}
