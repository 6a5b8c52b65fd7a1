/*
 * Registers a collider with the physics world while enabled and finds the rigidbody it moves with.
 */
#include "platform/physics/Collider2D.h"

#include "platform/base/Current.h"
#include "platform/physics/PhysicsWorld.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/scene/GameObject.h"

namespace engine {

Collider2D::~Collider2D() {
    if (world_) world_->RemoveShape(*this);
}

Rigidbody2D* Collider2D::attachedRigidbody() const {
    // Starts at the collider's own object, so a rigidbody there wins over a parent's.
    for (GameObject* o = &gameObject(); o; o = o->parent())
        if (auto* rb = o->GetComponent<Rigidbody2D>()) return rb;
    return nullptr;
}

void Collider2D::OnEnable() {
    // AddShape does not check for an existing record, so a second one is prevented here.
    if (!world_) Current<PhysicsWorld>::Get().AddShape(*this);
}

void Collider2D::OnDisable() {
    if (world_) world_->RemoveShape(*this);
}

} // namespace engine
