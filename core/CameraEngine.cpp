#include "core/CameraEngine.h"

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
    if (!isFollowing) return;
    engine::GameObject* target = followTarget.get();
    // A pinata on its way out (the level was just removed) no longer carries the view.
    if (!target || target->destroyed()) return;
    transform().SetPosition({0, target->transform().position().y + offsetAbovePlayer, kCameraZ});
}

void CameraEngine::SetFixedPosition(engine::Vector2 targetPos) {
    transform().SetPosition({targetPos.x, targetPos.y, kCameraZ});
}

void CameraEngine::FollowTarget(bool status, engine::GameObject* target) {
    followTarget = engine::Weak<engine::GameObject>(target);
    isFollowing = status;
}
