#pragma once
// A circle about the object's position plus offset.
#include "platform/physics/Collider2D.h"

namespace engine {

class CircleCollider2D : public Collider2D {
public:
    explicit CircleCollider2D(float r = 0.5f) : radius(r) {}

    float radius;
    // The radius in world units: scaled by the larger of the object's lossy x and y scale.
    float worldRadius() const;

protected:
    Outline outline() const override;
};

} // namespace engine
