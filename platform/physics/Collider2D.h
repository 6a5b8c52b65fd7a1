#pragma once
// Base of the shapes the physics world collides. A collider belongs to the Rigidbody2D on its
// object or nearest ancestor; without one it gets a static body of its own that follows its
// transform. Triggers do not push: they report OnTriggerEnter2D to both objects instead.
#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace engine {

class PhysicsWorld;
class Rigidbody2D;
struct PhysicsShape;

class Collider2D : public Component {
public:
    ~Collider2D() override;

    // Read by the world before every step.
    bool isTrigger = false;
    Vector2 offset; // in the object's local space, so it scales with the object

    // The rigidbody this collider moves with, or null when it has a static body of its own.
    Rigidbody2D* attachedRigidbody() const;

    void OnEnable() final;
    void OnDisable() final;

protected:
    // The shape as the world builds it: centre in the object's local space, size in world units.
    struct Outline {
        enum class Kind { Circle };
        Kind kind = Kind::Circle;
        Vector2 center;
        float radius = 0;
    };
    virtual Outline outline() const = 0;

private:
    friend class PhysicsWorld;
    PhysicsWorld* world_ = nullptr;
    PhysicsShape* shape_ = nullptr;
};

} // namespace engine
