/*
 * Keeps the collider registered with the physics world while it is enabled, with world_ telling
 * whether it is registered.
 */
#include "platform/Collider2D.h"

#include "platform/Engine.h"
#include "platform/GameObject.h"
#include "platform/PhysicsWorld.h"
#include "platform/Rigidbody2D.h"

namespace engine {

Collider2D::~Collider2D() {
    if (world_) world_->RemoveShape(*this);
}

Rigidbody2D* Collider2D::attachedRigidbody() const {
    // The search begins at the collider's own object, so the nearest body upwards wins.
    for (GameObject* o = &gameObject(); o; o = o->parent())
        if (auto* rb = o->GetComponent<Rigidbody2D>()) return rb;
    return nullptr;
}

void Collider2D::OnEnable() {
    if (!world_) Engine::Current().physics().AddShape(*this);
}

void Collider2D::OnDisable() {
    if (world_) world_->RemoveShape(*this);
}

} // namespace engine
