#pragma once
// A fill bar that creeps towards nearly full while it is shown, on real time.
#include "platform/scene/Component.h"

namespace engine {
class Image;
}

class LoadingMeterEngine : public engine::Component {
public:
    engine::Image* fillImage = nullptr; // found on its own object when first active
    float targetFill = 0.9f;
    const float duration = 5; // real seconds to reach targetFill
    float timeElapsed = 0;    // never reset

    void Start() override;
    void Update() override;
    void OnDisable() override;
};
