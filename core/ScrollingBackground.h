#pragma once
// Scrolls a repeating raw image with the camera's height: a parallax layer in both directions.
#include "platform/scene/Component.h"

namespace engine {
class Camera;
class RawImage;
} // namespace engine

class ScrollingBackground : public engine::Component {
public:
    engine::Camera* mainCamera = nullptr;
    const float scrollSpeed = 0.06f; // texture offset per world unit of camera movement
    float highestYPosition = 0;      // the camera's y at the previous frame

    void OnEnable() override;
    void LateUpdate() override;

private:
    float CameraY() const;
};
