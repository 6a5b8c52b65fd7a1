#pragma once
// Sits on every floating-text copy: it rises and fades for about a second, then removes itself.
#include "platform/scene/Component.h"

class TextMeshEngine : public engine::Component {
public:
    void SelfDestruct();

    // The floating text's own animation.
    float riseSpeed = 1.2f; // world units per second of game time
    float lifetime = 1.0f;  // seconds of game time until it removes itself
    void Start() override;
    void Update() override;

private:
    float age_ = 0;
    float startAlpha_ = 1;
};
