/*
 * Decides when ads are shown and what a watched video pays. PlayRewardedAd stores the caller and
 * starts the video; the SDK's reward event later comes back through AdCallbacks to GiveReward,
 * which pays by that stored caller. The two count methods work apart from this, each raising a
 * counter and acting once it reaches its frequency. Those frequencies must be set before the first
 * count.
 */
#include "services/AdManager.h"

#include <stdexcept>

#include "core/GameManager.h"
#include "core/ItemModel.h"
#include "platform/base/Log.h"
#include "platform/base/StringFormat.h"
#include "platform/base/Trace.h"
#include "platform/sdk/AdSdk.h"

using engine::AdSdk;

AdManager* AdManager::instance = nullptr;
// Zero means not set yet: CountInter throws on it, as CountWithoutEnemies does for its own
// frequency.
int32_t AdManager::interFreq = 0;
int32_t AdManager::withoutEnemiesFreq = 0;
AdManager::Callers AdManager::currentCaller = AdManager::Callers::Revive;
int32_t AdManager::currentInterCount = 0;
int32_t AdManager::currentWithoutEnemiesCount = 0;

// Resets the caller and both counters but leaves the two frequencies alone, so values set before
// this component wakes stay in force.
void AdManager::Awake() {
    instance = this;
    // One game scene per process in the app; a test process builds many, each a fresh launch.
    currentCaller = Callers::Revive;
    currentInterCount = 0;
    currentWithoutEnemiesCount = 0;
}

void AdManager::OnDestroy() {
    if (instance == this) instance = nullptr;
}

std::optional<AdManager::Callers> AdManager::ParseCaller(const std::string& text) {
    // Compares with CallerName's own spellings, so "Revive" matches and "revive" gives nullopt. A
    // new caller has to be added both to this list and to the switch below.
    for (Callers c : {Callers::Revive, Callers::Triple, Callers::Penalty, Callers::WithoutEnemies})
        if (text == CallerName(c)) return c;
    return std::nullopt;
}

const char* AdManager::CallerName(Callers c) {
    switch (c) {
    case Callers::Revive:
        return "Revive";
    case Callers::Triple:
        return "Triple";
    case Callers::Penalty:
        return "Penalty";
    case Callers::WithoutEnemies:
        return "WithoutEnemies";
    }
    // Reached only by a value outside the four named ones, such as an integer cast to Callers.
    return "?";
}

bool AdManager::IsRewardedReady() const {
    AdSdk* sdk = AdSdk::Current();
    return sdk && sdk->IsRewardedVideoAvailable();
}

bool AdManager::PlayRewardedAd(const std::string& caller) {
    if (auto parsed = ParseCaller(caller))
        currentCaller = *parsed;
    else
        engine::Log::Error(
            engine::Format("Parse: Can't convert {0} to enum, please check the spell.", caller));
    // Checked apart from IsRewardedReady, whose false doesn't tell a missing SDK from a missing
    // video; the load below needs an SDK.
    AdSdk* sdk = AdSdk::Current();
    if (!sdk) return false;
    if (IsRewardedReady()) {
        sdk->ShowRewardedVideo(caller);
        return true;
    }
    sdk->LoadRewardedVideo();
    return false;
}

void AdManager::GiveReward() {
    // Traced before the branches, so the event appears for Penalty too.
    engine::Trace::Event("ad_reward_paid", {{"caller", CallerName(currentCaller)}});
    if (currentCaller == Callers::Triple) {
        if (auto* gm = GameManager::Instance()) gm->GameOverTriple();
    }
    if (currentCaller == Callers::Revive) {
        if (auto* gm = GameManager::Instance()) gm->RevivePlayer();
    }
    if (currentCaller == Callers::WithoutEnemies) {
        // Takes the offer off the screen, then sets the flag on the item model; each step is
        // skipped on its own if its object is absent.
        if (auto* gm = GameManager::Instance()) gm->ShowHideWithoutEnemies(false);
        if (auto* items = ItemModel::Instance()) items->withoutEnemies = true;
    }
    // Penalty: the guard's video pays nothing here.
    if (AdSdk* sdk = AdSdk::Current()) sdk->LoadRewardedVideo();
}

void AdManager::CountInter() {
    if (interFreq == 0) throw std::invalid_argument("interFreq value set to Zero on CountInter()");
    ++currentInterCount;
    AdSdk* sdk = AdSdk::Current();
    if (!sdk) return;
    if (!sdk->IsInterstitialReady()) {
        // The count stays raised: the first later game over with one ready shows it.
        sdk->LoadInterstitial();
        return;
    }
    if (currentInterCount >= interFreq) {
        // With interFreq 3, the third game over shows an interstitial and counting restarts at 0.
        // If none was ready then, the count goes on to 4, which still passes the >= test.
        currentInterCount = 0;
        sdk->ShowInterstitial();
    }
}

void AdManager::CountWithoutEnemies() {
    if (withoutEnemiesFreq == 0)
        throw std::invalid_argument("withoutEnemiesFreq value set to Zero on CountWithoutEnemies()");
    // Raised before the readiness check, so runs without a video still count: with a frequency of
    // 2 and no video at the second run, the third makes the offer if one is ready.
    ++currentWithoutEnemiesCount;
    if (!IsRewardedReady()) return;
    if (currentWithoutEnemiesCount >= withoutEnemiesFreq) {
        currentWithoutEnemiesCount = 0;
        if (auto* gm = GameManager::Instance()) gm->ShowHideWithoutEnemies(true);
    }
}
