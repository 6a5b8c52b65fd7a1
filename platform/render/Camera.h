#pragma once
// Orthographic 2D camera standing at its object's position (z is ignored). The renderer uses
// Camera::Main().
#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace engine {

class Camera : public Component {
public:
    float orthographicSize = 5; // half the view height, world units
    Color backgroundColor = Color::Rgb(49, 77, 121);

    // The first enabled camera on an active object, preferring one tagged "MainCamera"; null if none.
    static Camera* Main();

    // World units → pixels of a view viewW × viewH (y down), and back. Without sizes: the
    // engine's screen.
    Vector2 WorldToScreenPoint(Vector3 world, float viewW, float viewH) const;
    Vector3 ScreenToWorldPoint(Vector2 screen, float viewW, float viewH) const;
    Vector2 WorldToScreenPoint(Vector3 world) const;
    Vector3 ScreenToWorldPoint(Vector2 screen) const;
    // Pixels per world unit in a view viewH pixels high.
    float PixelsPerUnit(float viewH) const {
        return orthographicSize > 0 ? viewH / (2 * orthographicSize) : 0;
    }
};

} // namespace engine
