#pragma once
// Watches the protected values and the cloud record for changes made from outside the game.
#include <string>
#include <vector>

#include "platform/scene/Component.h"

class AntiTamperGuard : public engine::Component {
public:
    static AntiTamperGuard* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }
    // From the remote configuration's "TamperGuardEnabled".
    bool enabled = false;
    // The monitoring routine, started at the end of start-up on the caller's object.
    engine::Routine Monitor();

private:
    static AntiTamperGuard* instance;
};
