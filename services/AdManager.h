#pragma once
// What the game calls for ads: rewarded videos on behalf of a named caller, the reward of the
// latest caller once its video has been watched, and the cadences of interstitials (per game
// over) and of the without-enemies offer (per run start). Every field is class-wide and lives for
// the process; none is stored.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/scene/Component.h"

class AdManager : public engine::Component {
public:
    // Who asked for the rewarded video, and so who is paid when it has been watched.
    enum class Callers : int32_t { Revive = 0, Triple = 1, Penalty = 2, WithoutEnemies = 3 };

    static AdManager* Instance() { return instance; }
    void Awake() override;
    void OnDestroy() override;

    static int32_t interFreq; // game overs per interstitial ("InterFreq"), at least 1
    static int32_t
        withoutEnemiesFreq; // run starts per without-enemies offer ("WithoutEnemiesFreq"), at least 1

    // The queries and counts are virtual so flow tests can stand in for the network.
    virtual bool IsRewardedReady() const;
    // Shows a rewarded video for the caller named by the text ("Revive", "Triple", "Penalty",
    // "WithoutEnemies"); with none ready, asks for one and does nothing more. True when a video
    // was asked to show, so the press can say when there was none.
    bool PlayRewardedAd(const std::string& caller);
    // Pays the reward of the latest caller; called by the SDK's rewarded handler.
    void GiveReward();
    // One game over towards the next interstitial. Throws std::invalid_argument when interFreq is 0.
    virtual void CountInter();
    // One run start towards the next without-enemies offer. Throws when withoutEnemiesFreq is 0.
    virtual void CountWithoutEnemies();

    static std::optional<Callers> ParseCaller(const std::string& text); // exact spelling only
    static const char* CallerName(Callers c);
    static Callers currentCallerValue() { return currentCaller; }
    static int32_t currentInterCountValue() { return currentInterCount; }
    static int32_t currentWithoutEnemiesCountValue() { return currentWithoutEnemiesCount; }

private:
    static Callers currentCaller;
    static int32_t currentInterCount;
    static int32_t currentWithoutEnemiesCount;
    static AdManager* instance;
};
