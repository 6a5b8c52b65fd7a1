/*
 * Derives world position, rotation and scale from the local values by recursing through the
 * parents up to the root. Nothing is cached, so a parent's move shows at once and each read costs
 * more the deeper the object sits.
 */
#include "platform/scene/Transform.h"

#include "platform/scene/GameObject.h"

namespace engine {

Vector3 Transform::TransformPoint(Vector3 local) const {
    return rotation().Rotate(local.Scaled(lossyScale())) + position();
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    Quaternion r = rotation();
    // The conjugate equals the inverse only for a unit quaternion.
    Quaternion inv{-r.x, -r.y, -r.z, r.w};
    Vector3 v = inv.Rotate(world - position());
    Vector3 s = lossyScale();
    // A zero scale cannot be undone, so that axis gives 0. Otherwise, unrotated at x 10 with scale
    // 2, world 16 gives local 3.
    return {s.x != 0 ? v.x / s.x : 0, s.y != 0 ? v.y / s.y : 0, s.z != 0 ? v.z / s.z : 0};
}

Vector3 Transform::position() const {
    GameObject* p = owner_.parent();
    return p ? p->transform().TransformPoint(localPosition) : localPosition;
}

void Transform::SetPosition(Vector3 world) {
    GameObject* p = owner_.parent();
    localPosition = p ? p->transform().InverseTransformPoint(world) : world;
}

Quaternion Transform::rotation() const {
    GameObject* p = owner_.parent();
    return p ? p->transform().rotation() * localRotation : localRotation;
}

void Transform::SetRotation(Quaternion world) {
    GameObject* p = owner_.parent();
    if (!p) {
        localRotation = world;
        return;
    }
    Quaternion r = p->transform().rotation();
    localRotation = Quaternion{-r.x, -r.y, -r.z, r.w} * world;
}

Vector3 Transform::lossyScale() const {
    GameObject* p = owner_.parent();
    return p ? p->transform().lossyScale().Scaled(localScale) : localScale;
}

} // namespace engine
