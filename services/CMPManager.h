#pragma once
// The consent flow: started once the player's data have loaded, it starts the ad SDK once the
// consent tool has loaded (or failed) and keeps the IAB TCF consent string in the stored settings.
#include <string>

#include "platform/scene/Component.h"

class CMPManager : public engine::Component {
public:
    static constexpr const char* kTcStringKey = "IABTCF_TCString";

    static CMPManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // The consent tool's publisher code (15 characters), handed to the tool when the flow starts.
    std::string publisherCode;

    // Once per process, after the first successful data update.
    void InitializeCMP();
    // Copies the tool's consent string into the stored settings.
    void SaveTCString();
    // Bound to scene controls: the consent dialogue again, and the "do not sell" screen.
    void ForceDisplayUI();
    void ShowCCPA();

private:
    static CMPManager* instance;
};
