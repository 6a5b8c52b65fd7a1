#pragma once
// 2D physics: the rigid bodies and colliders of the scene in one simulated world. Transforms moved
// by code go into the world before each step and simulated bodies come back out after it; trigger
// contacts that began during a step are handed to the components once the step is over.
#include <cstddef>
#include <memory>

#include "platform/base/Math.h"

namespace engine {

class Rigidbody2D;
class Collider2D;
class GameObject;
// Internal records of a body and of a collider's shape; only the world knows their insides.
struct PhysicsBody;
struct PhysicsShape;

class PhysicsWorld {
public:
    PhysicsWorld();
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // Pushes moved transforms into the world, steps it by dt and collects trigger contacts.
    void Step(float dt);
    // Hands the contacts collected by the last Step to OnTriggerEnter2D, skipping colliders that an
    // earlier callback of the same step disabled, removed or destroyed.
    void DeliverContacts();

    Vector2 gravity() const;
    void SetGravity(Vector2 g);
    // Bodies in the world: one per rigidbody in use, one per collider that has no rigidbody.
    size_t bodyCount() const;

private:
    friend class Rigidbody2D;
    friend class Collider2D;

    // Rigidbody2D side. A rigidbody joins on its first enable (or when a collider needs it) and
    // leaves when it is deleted; in between its body is switched on and off with the component.
    void AddBody(Rigidbody2D& rb);
    void RemoveBody(Rigidbody2D& rb);
    void RefreshBody(Rigidbody2D& rb);
    Vector2 BodyVelocity(const Rigidbody2D& rb) const;
    void SetBodyVelocity(Rigidbody2D& rb, Vector2 v);
    void ApplyBodyType(Rigidbody2D& rb);

    // Collider2D side: registered while enabled; its shape is built at the next step.
    void AddShape(Collider2D& c);
    void RemoveShape(Collider2D& c);

    PhysicsBody& NewBody(GameObject& follows, Rigidbody2D* rb, Collider2D* own);
    void DropBody(PhysicsBody& b);
    void AttachShape(PhysicsShape& s);
    void DetachShape(PhysicsShape& s);
    void UpdateShape(PhysicsShape& s);
    void SyncShapes();
    void SyncBodies();
    void WriteBack();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace engine
