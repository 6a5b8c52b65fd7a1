/*
 * Copies the image's rectangle once in Start, then advances that copy each frame and writes it
 * back whole, so changes made to uvRect elsewhere are overwritten.
 */
#include "gadgets/GoRawScroll.h"

#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/scene/GameObject.h"

void GoRawScroll::Start() {
    rawImage = GetComponent<engine::RawImage>();
    if (!rawImage.get()) {
        engine::Log::ReportError("GoRawScroll on " + gameObject().name(), "RawImage component not found.");
        return;
    }
    currentRect = rawImage->uvRect;
}

void GoRawScroll::Update() {
    engine::RawImage* image = rawImage.get();
    if (!image) return;
    const float step = unscaled ? engine::Time::unscaledDeltaTime() : engine::Time::deltaTime();
    // At the default speed a 0.02 s frame adds 0.01.
    currentRect.y += scrollSpeed * step;
    image->uvRect = {currentRect.x, currentRect.y, currentRect.width, currentRect.height};
}
