#pragma once
// One animation of a UI element, chosen with the scene: an endless pulse between two scales, one
// growth to the full scale, or endless horizontal shake bursts about the starting point. All run
// on real time, so they go on while the game's time scale is 0.
#include <cstdint>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"
#include "platform/scene/Routine.h"

class GoUIAnimate : public engine::Component {
public:
    enum class Options : int32_t { ShrinkAndExpand = 0, AppearFromNothing = 1, Shake = 2 };

    GoUIAnimate() = default;
    explicit GoUIAnimate(Options animation) : selectedAnimation(animation) {}

    float shakeDistance = 10;    // amplitude of the shake along x
    float animationDuration = 1; // real seconds of one growth, one half-pulse or one shake burst
    float minimumScale = 0.5f;
    float maximumScale = 1;

    void Start() override;
    // The routines end whenever the element is hidden; showing it again starts its animation anew.
    void OnEnable() override;
    // A shake cut short leaves the element where it started.
    void OnDisable() override;

    Options animation() const { return selectedAnimation; }

private:
    void StartSelectedAnimation();
    engine::Routine ShrinkAndExpandRoutine();
    engine::Routine AppearFromNothingRoutine();
    engine::Routine ShakeRoutine();
    void SetScale(float s);
    void PlaceAt(float x);

    Options selectedAnimation = Options::ShrinkAndExpand;
    engine::Vector2 originalPosition;
    bool positionTaken = false;
};
