#pragma once
// Puts its object under the physics world's control: dynamic bodies move by velocity and gravity
// and write their pose back to the transform; kinematic ones move by velocity only; static ones
// stay where their transform puts them. Colliders on the object and its children belong to it.
#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace engine {

class PhysicsWorld;
struct PhysicsBody;

class Rigidbody2D : public Component {
public:
    enum class BodyType { Dynamic, Kinematic, Static };

    explicit Rigidbody2D(BodyType type = BodyType::Dynamic) : type_(type) {}
    ~Rigidbody2D() override;

    BodyType bodyType() const { return type_; }
    void SetBodyType(BodyType type);
    bool isKinematic() const { return type_ == BodyType::Kinematic; }
    // Off means dynamic.
    void SetKinematic(bool on) { SetBodyType(on ? BodyType::Kinematic : BodyType::Dynamic); }

    // Units per second.
    Vector2 velocity() const;
    void SetVelocity(Vector2 v);

    // Read by the world before every step.
    float gravityScale = 1;
    bool freezeRotation = true;

    void OnEnable() final;
    void OnDisable() final;

private:
    friend class PhysicsWorld;
    BodyType type_;
    Vector2 velocity_; // kept while the component has no body
    PhysicsWorld* world_ = nullptr;
    PhysicsBody* body_ = nullptr;
};

} // namespace engine
