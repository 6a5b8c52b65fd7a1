/*
 * Gives the physics world a circle sized by the object's scale.
 */
#include "platform/physics/CircleCollider2D.h"

#include <algorithm>
#include <cmath>

#include "platform/scene/GameObject.h"

namespace engine {

float CircleCollider2D::worldRadius() const {
    Vector3 s = transform().lossyScale();
    // fabs keeps mirrored objects positive: radius 0.5 at scale (-3, 2) gives 1.5.
    return radius * std::max(std::fabs(s.x), std::fabs(s.y));
}

Collider2D::Outline CircleCollider2D::outline() const {
    return {Outline::Kind::Circle, offset, worldRadius()};
}

} // namespace engine
