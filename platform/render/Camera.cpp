/*
 * Picks the scene's active camera and maps points between world and screen by the offset from the
 * camera's position, scaled by PixelsPerUnit; the overloads without sizes pass in the current
 * ScreenSize.
 */
#include "platform/render/Camera.h"

#include "platform/base/Current.h"
#include "platform/base/ScreenSize.h"
#include "platform/scene/Scene.h"

namespace engine {

Camera* Camera::Main() {
    Scene& scene = Current<Scene>::Get();
    for (GameObject* o : scene.FindGameObjectsWithTag("MainCamera"))
        for (Camera* c : o->GetComponents<Camera>())
            if (c->isActiveAndEnabled()) return c;
    Camera* first = nullptr;
    // The callback cannot end the walk, so the null test on first keeps the earliest match.
    scene.ForEachLiveComponent([&](Component& c) {
        if (!first && c.isActiveAndEnabled())
            if (auto* cam = dynamic_cast<Camera*>(&c)) first = cam;
    });
    return first;
}

Vector2 Camera::WorldToScreenPoint(Vector3 world, float viewW, float viewH) const {
    Vector3 eye = transform().position();
    float k = PixelsPerUnit(viewH);
    // With orthographicSize 5 in an 800 × 600 view, k is 60: a point 2 right of and 1 above the
    // eye lands at (520, 240).
    return {(world.x - eye.x) * k + viewW / 2, viewH / 2 - (world.y - eye.y) * k};
}

Vector3 Camera::ScreenToWorldPoint(Vector2 screen, float viewW, float viewH) const {
    Vector3 eye = transform().position();
    float k = PixelsPerUnit(viewH);
    // k is 0 when orthographicSize or viewH is 0; the eye's own x and y avoid the division.
    if (k <= 0) return {eye.x, eye.y, 0};
    return {eye.x + (screen.x - viewW / 2) / k, eye.y + (viewH / 2 - screen.y) / k, 0};
}

Vector2 Camera::WorldToScreenPoint(Vector3 world) const {
    const ScreenSize& screen = Current<ScreenSize>::Get();
    return WorldToScreenPoint(world, float(screen.width), float(screen.height));
}

Vector3 Camera::ScreenToWorldPoint(Vector2 screen) const {
    const ScreenSize& view = Current<ScreenSize>::Get();
    return ScreenToWorldPoint(screen, float(view.width), float(view.height));
}

} // namespace engine
