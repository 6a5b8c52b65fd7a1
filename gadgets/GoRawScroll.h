#pragma once
// Scrolls the texture of the raw image on the same object upwards without end, for repeating
// backgrounds.
#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/ui/RawImage.h"

class GoRawScroll : public engine::Component {
public:
    GoRawScroll() = default;
    GoRawScroll(float speed, bool realTime) : scrollSpeed(speed), unscaled(realTime) {}

    void Start() override;
    void Update() override;

private:
    float scrollSpeed = 0.5f; // texture units per second added to the rectangle's y
    bool unscaled = false;    // real time instead of game time
    engine::Weak<engine::RawImage> rawImage;
    engine::Rect currentRect;
};
