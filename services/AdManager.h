#pragma once
// Rewarded videos, interstitials and the banner.
// No ad network is connected yet: no video is ever ready and the counting and paying do nothing.
// The queries and counts are virtual so tests can stand in for the network.
#include <cstdint>
#include <string>

#include "platform/Component.h"

class AdManager : public engine::Component {
public:
    // Who asked for the rewarded video, and so who is paid when it has been watched.
    enum class Callers : int32_t { Revive = 0, Triple = 1, Penalty = 2, WithoutEnemies = 3 };

    static AdManager* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    int32_t interFreq = 0;          // game overs per interstitial
    int32_t withoutEnemiesFreq = 0; // run starts per without-enemies offer

    virtual bool IsRewardedReady() const { return false; }
    // Shows a rewarded video for the caller named by the text ("Revive", "Triple", ...).
    void PlayRewardedAd(const std::string& caller);
    // Pays the reward of the latest caller once its video has been watched.
    void GiveReward();
    // One game over towards the next interstitial.
    virtual void CountInter();
    // One run start towards the next offer of a run without enemies.
    virtual void CountWithoutEnemies();

private:
    static AdManager* instance;
};
