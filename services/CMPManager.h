#pragma once
// The consent flow; it starts the ad SDK once consent is known.
#include "platform/Component.h"

class CMPManager : public engine::Component {
public:
    static CMPManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }
    void InitializeCMP() { ++initializations; }
    int initializations = 0;

private:
    static CMPManager* instance;
};
