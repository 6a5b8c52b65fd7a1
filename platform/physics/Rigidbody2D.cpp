/*
 * Keeps the component's type and velocity in step with its physics body, relying on its own copies
 * while it has none.
 */
#include "platform/physics/Rigidbody2D.h"

#include "platform/base/Current.h"
#include "platform/physics/PhysicsWorld.h"

namespace engine {

Rigidbody2D::~Rigidbody2D() {
    if (world_) world_->RemoveBody(*this);
}

void Rigidbody2D::SetBodyType(BodyType type) {
    if (type == type_) return;
    type_ = type;
    if (body_) world_->ApplyBodyType(*this);
}

Vector2 Rigidbody2D::velocity() const {
    return body_ ? world_->BodyVelocity(*this) : velocity_;
}

void Rigidbody2D::SetVelocity(Vector2 v) {
    // Stored even with a body: a static one takes no velocity, and ApplyBodyType reads this when
    // it leaves static.
    velocity_ = v;
    if (body_) world_->SetBodyVelocity(*this, v);
}

void Rigidbody2D::OnEnable() {
    Current<PhysicsWorld>::Get().AddBody(*this);
}

void Rigidbody2D::OnDisable() {
    // Only switches the body off; it stays in the world until the destructor removes it.
    if (world_) world_->RefreshBody(*this);
}

} // namespace engine
