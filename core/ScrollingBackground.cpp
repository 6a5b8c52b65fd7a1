/*
 * Adds the camera's height change since the previous frame, scaled, to the image's texture offset.
 */
#include "core/ScrollingBackground.h"

#include "platform/render/Camera.h"
#include "platform/ui/RawImage.h"

float ScrollingBackground::CameraY() const {
    return mainCamera ? mainCamera->transform().position().y : 0.0f;
}

void ScrollingBackground::OnEnable() {
    // Camera movement while disabled is skipped, so re-enabling causes no jump.
    highestYPosition = CameraY();
}

void ScrollingBackground::LateUpdate() {
    const float y = CameraY();
    const float dy = y - highestYPosition;
    highestYPosition = y;
    if (auto* image = GetComponent<engine::RawImage>()) {
        engine::Rect r = image->uvRect;
        // A 10-unit drop adds -0.6.
        r.y += dy * scrollSpeed;
        image->uvRect = r;
    }
}
