#pragma once
// Rewarded videos, interstitials and the banner.
#include <cstdint>

#include "platform/Component.h"

class AdManager : public engine::Component {
public:
    static AdManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    int32_t interFreq = 0;          // game overs per interstitial
    int32_t withoutEnemiesFreq = 0; // run starts per without-enemies offer

    // No ad network is connected yet: no video is ever ready.
    bool IsRewardedReady() const { return false; }

private:
    static AdManager* instance;
};
