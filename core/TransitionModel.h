#pragma once
// Shows a run-start or a run-end overlay for a moment (scene content; the run flow does not use it).
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"

class TransitionModel : public engine::Component {
public:
    static TransitionModel* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    engine::GameObject* sessionStart = nullptr;
    float ssDuration = 1; // seconds of scaled game time
    engine::GameObject* sessionEnd = nullptr;
    float seDuration = 1;

    engine::Routine RequestTransitionSessionStart();
    engine::Routine RequestTransitionSessionEnd();

private:
    // A member, not static: clang cannot build a static coroutine with -fsanitize=function and the
    // fuzzer's coverage tables together.
    engine::Routine Show(engine::GameObject* overlay, float seconds) const;
    static TransitionModel* instance;
};
