/*
 * Runs the chosen animation as a routine that writes the element's scale or position once per
 * frame. Start records the resting position before anything moves, and the shake measures from
 * that record. Later showings restart the routine from OnEnable with fresh timers.
 */
#include "gadgets/GoUIAnimate.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Clock.h"
#include "platform/scene/Transform.h"

void GoUIAnimate::Start() {
    const engine::Vector3 p = transform().position();
    originalPosition = {p.x, p.y};
    positionTaken = true;
    StartSelectedAnimation();
}

void GoUIAnimate::OnEnable() {
    // The first showing is Start's, after the position has been taken.
    if (positionTaken) StartSelectedAnimation();
}

void GoUIAnimate::OnDisable() {
    // Without the flag, an element disabled before Start would be moved to a position never
    // recorded.
    if (positionTaken && selectedAnimation == Options::Shake) PlaceAt(originalPosition.x);
}

void GoUIAnimate::StartSelectedAnimation() {
    switch (selectedAnimation) {
    case Options::ShrinkAndExpand:
        (void)StartRoutine(ShrinkAndExpandRoutine());
        break;
    case Options::AppearFromNothing:
        (void)StartRoutine(AppearFromNothingRoutine());
        break;
    case Options::Shake:
        (void)StartRoutine(ShakeRoutine());
        break;
    }
}

void GoUIAnimate::SetScale(float s) {
    transform().localScale = {s, s, s};
}

void GoUIAnimate::PlaceAt(float x) {
    // Writes y and z as well, so vertical moves made elsewhere during a shake are undone and z
    // becomes 0.
    transform().SetPosition({x, originalPosition.y, 0});
}

engine::Routine GoUIAnimate::ShrinkAndExpandRoutine() {
    float timer = 0;
    bool scalingUp = true;
    for (;;) {
        timer += engine::Time::unscaledDeltaTime();
        const float t = timer / animationDuration;
        const float from = scalingUp ? minimumScale : maximumScale;
        const float to = scalingUp ? maximumScale : minimumScale;
        // With the default settings, 0.25 s into the growing half gives 0.5 + 0.25 * 0.5 = 0.625.
        // The clamp keeps a long frame from overshooting.
        SetScale(from + std::clamp(t, 0.0f, 1.0f) * (to - from));
        if (t >= 1) {
            // Time beyond the half-pulse is dropped, so each half starts from its exact end scale.
            timer = 0;
            scalingUp = !scalingUp;
        }
        co_await engine::NextFrame{};
    }
}

engine::Routine GoUIAnimate::AppearFromNothingRoutine() {
    float timer = 0;
    // The last pass clamps t to 1 and lands on the full scale; a duration of 0 leaves the scale
    // untouched.
    while (timer < animationDuration) {
        timer += engine::Time::unscaledDeltaTime();
        const float t = std::clamp(timer / animationDuration, 0.0f, 1.0f);
        SetScale(minimumScale + t * (maximumScale - minimumScale));
        co_await engine::NextFrame{};
    }
}

engine::Routine GoUIAnimate::ShakeRoutine() {
    for (;;) {
        float elapsed = 0;
        while (elapsed < animationDuration) {
            // One swing takes 2 * pi / 25, about 0.25 s, so a one-second burst holds about four.
            PlaceAt(originalPosition.x + std::sin(elapsed * 25) * shakeDistance);
            elapsed += engine::Time::unscaledDeltaTime();
            co_await engine::NextFrame{};
        }
        // A burst rarely ends on a zero of the sine, so the element is put back explicitly.
        PlaceAt(originalPosition.x);
        // Also keeps a duration of 0 from looping forever within one frame.
        co_await engine::NextFrame{};
    }
}
