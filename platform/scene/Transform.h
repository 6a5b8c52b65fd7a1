#pragma once
// Position, rotation and scale of a scene object, local to its parent.
#include "platform/base/Math.h"

namespace engine {

class GameObject;

class Transform {
public:
    explicit Transform(GameObject& owner) : owner_(owner) {}
    GameObject& gameObject() const { return owner_; }

    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale{1, 1, 1};

    Vector3 position() const;
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    void SetRotation(Quaternion world);
    Vector3 lossyScale() const;
    // Turns about the object's own z axis; positive is counter-clockwise as the camera sees it.
    void RotateZ(float degrees) { localRotation = localRotation * Quaternion::AngleAxisZ(degrees); }
    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;

private:
    GameObject& owner_;
};

} // namespace engine
