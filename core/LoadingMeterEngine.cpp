/*
 * Raises the fill linearly frame by frame, holds it at the target, and leaves it full on disable.
 */
#include "core/LoadingMeterEngine.h"

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/ui/Image.h"

void LoadingMeterEngine::Start() {
    if (!fillImage) fillImage = GetComponent<engine::Image>();
}

void LoadingMeterEngine::Update() {
    if (!fillImage) return;
    if (timeElapsed < duration) {
        // After 2.5 seconds: 0.9 * 0.5 = 0.45.
        fillImage->fillAmount = targetFill * std::clamp(timeElapsed / duration, 0.0f, 1.0f);
        timeElapsed += engine::Time::unscaledDeltaTime();
    } else {
        fillImage->fillAmount = targetFill;
    }
}

void LoadingMeterEngine::OnDisable() {
    // Still unset if Start has not run yet.
    if (!fillImage) fillImage = GetComponent<engine::Image>();
    if (fillImage) fillImage->fillAmount = 1;
}
