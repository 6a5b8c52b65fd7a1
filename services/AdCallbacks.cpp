/*
 * Passes the ad SDK's events to one component, which logs them and answers with the next load, a
 * banner display or a reward. OnEnable registers the handlers and Initialize starts the SDK, so
 * enabling has to come first: the first loads are made in the handler for completed
 * initialization. From then on each format runs in a loop of its own, where a close or a failure
 * event leads back to a load. Rewards go to AdManager, which remembers who asked for the video.
 */
#include "services/AdCallbacks.h"

#include "platform/base/Log.h"
#include "platform/sdk/AdSdk.h"
#include "services/AdManager.h"

using engine::AdError;
using engine::AdInfo;
using engine::AdPlacement;
using engine::AdSdk;
using engine::ImpressionData;
using engine::Log;

AdCallbacks* AdCallbacks::instance = nullptr;

namespace {
void Debug(const std::string& callback, const std::string& details) {
    Log::Info("AdCallbacks: " + callback + " - " + details);
}

// Looked up at every use instead of being kept, so each load helper below does nothing while no
// SDK is installed.
AdSdk* Sdk() {
    return AdSdk::Current();
}
void LoadRewarded() {
    if (AdSdk* s = Sdk()) s->LoadRewardedVideo();
}
void LoadInterstitial() {
    if (AdSdk* s = Sdk()) s->LoadInterstitial();
}
void LoadBanner() {
    if (AdSdk* s = Sdk()) s->LoadBanner(engine::BannerSize::Standard, engine::BannerPosition::Bottom);
}

// Handlers outlive nothing: a weak reference drops events that arrive after the component went.
template <class... A> auto Bind(AdCallbacks* self, void (AdCallbacks::*handler)(const A&...)) {
    // A is deduced from the handler's signature: for RewardedVideoOnAdShowFailedEvent it is
    // AdError and AdInfo, and the returned lambda takes both by const reference. The lambda holds
    // its own copy of the weak reference.
    engine::Weak<AdCallbacks> weak(self);
    return [weak, handler](const A&... args) {
        if (AdCallbacks* c = weak.get()) (c->*handler)(args...);
    };
}
// Serves the two handlers without arguments, SdkInitializationCompletedEvent and
// RewardedVideoOnAdUnavailable.
template <class... A> auto Bind(AdCallbacks* self, void (AdCallbacks::*handler)()) {
    engine::Weak<AdCallbacks> weak(self);
    return [weak, handler] {
        if (AdCallbacks* c = weak.get()) (c->*handler)();
    };
}
} // namespace

// The handlers stay registered with the SDK; the weak references made in Bind turn them into
// no-ops.
void AdCallbacks::OnDestroy() {
    // A newer component may already have put itself here in Awake, and its entry must survive the
    // end of the old one.
    if (instance == this) instance = nullptr;
}

void AdCallbacks::OnEnable() {
    AdSdk* sdk = Sdk();
    // registeredWith_ stays null on this path, so a later enable tries again once an SDK is
    // installed.
    if (!sdk) {
        Log::Warning("AdCallbacks: no ad SDK is installed; ads are off");
        return;
    }
    // Compares the SDK itself, not a flag: a second enable with the same SDK returns here, while a
    // different SDK gets its own registration.
    if (registeredWith_ == sdk) return;
    registeredWith_ = sdk;
    Register(*sdk);
}

// Adds to the SDK's events and removes nothing, so it must run once per SDK. Registered twice,
// RewardedVideoOnAdRewardedEvent would pay twice for one video.
void AdCallbacks::Register(AdSdk& sdk) {
    sdk.sdkInitializationCompleted += Bind(this, &AdCallbacks::SdkInitializationCompletedEvent);
    sdk.impressionDataReady += Bind(this, &AdCallbacks::ImpressionDataReadyEvent);

    sdk.rewardedOnAdOpened += Bind(this, &AdCallbacks::RewardedVideoOnAdOpenedEvent);
    sdk.rewardedOnAdClosed += Bind(this, &AdCallbacks::RewardedVideoOnAdClosedEvent);
    sdk.rewardedOnAdAvailable += Bind(this, &AdCallbacks::RewardedVideoOnAdAvailable);
    sdk.rewardedOnAdUnavailable += Bind(this, &AdCallbacks::RewardedVideoOnAdUnavailable);
    sdk.rewardedOnAdShowFailed += Bind(this, &AdCallbacks::RewardedVideoOnAdShowFailedEvent);
    sdk.rewardedOnAdRewarded += Bind(this, &AdCallbacks::RewardedVideoOnAdRewardedEvent);
    sdk.rewardedOnAdClicked += Bind(this, &AdCallbacks::RewardedVideoOnAdClickedEvent);

    sdk.interstitialOnAdReady += Bind(this, &AdCallbacks::InterstitialOnAdReadyEvent);
    sdk.interstitialOnAdLoadFailed += Bind(this, &AdCallbacks::InterstitialOnAdLoadFailed);
    sdk.interstitialOnAdOpened += Bind(this, &AdCallbacks::InterstitialOnAdOpenedEvent);
    sdk.interstitialOnAdClicked += Bind(this, &AdCallbacks::InterstitialOnAdClickedEvent);
    sdk.interstitialOnAdShowSucceeded += Bind(this, &AdCallbacks::InterstitialOnAdShowSucceededEvent);
    sdk.interstitialOnAdShowFailed += Bind(this, &AdCallbacks::InterstitialOnAdShowFailedEvent);
    sdk.interstitialOnAdClosed += Bind(this, &AdCallbacks::InterstitialOnAdClosedEvent);

    sdk.bannerOnAdLoaded += Bind(this, &AdCallbacks::BannerOnAdLoadedEvent);
    sdk.bannerOnAdLoadFailed += Bind(this, &AdCallbacks::BannerOnAdLoadFailedEvent);
}

void AdCallbacks::OnApplicationPause(bool paused) {
    Log::Info(std::string("AdCallbacks: OnApplicationPause = ") + (paused ? "true" : "false"));
    if (AdSdk* s = Sdk()) s->OnApplicationPause(paused);
}

// Asks for no ads itself; loading starts in SdkInitializationCompletedEvent.
void AdCallbacks::Initialize() {
    Log::Info("AdCallbacks: Initialize");
    AdSdk* sdk = Sdk();
    if (!sdk) {
        Log::Warning("AdCallbacks: no ad SDK is installed; ads are off");
        return;
    }
    // Set ahead of Init so that the mode is known when the SDK starts. The same flag is read again
    // on completion to open the suite, so it should not change in between.
    if (enableTestSuite) sdk->SetMetaData("is_test_suite", "enable");
    sdk->ValidateIntegration();
    sdk->Init(appKey);
}

// Starts all three load loops. A load helper called here has its outcome reported through the
// events bound in Register.
void AdCallbacks::SdkInitializationCompletedEvent() {
    Debug("SdkInitializationCompletedEvent", "ready");
    AdSdk* sdk = Sdk();
    if (!sdk) return;
    if (enableTestSuite) sdk->LaunchTestSuite();
    LoadBanner();
    LoadInterstitial();
    LoadRewarded();
}

void AdCallbacks::ImpressionDataReadyEvent(const ImpressionData& data) {
    Debug("ImpressionDataReadyEvent", data.ToString());
    Debug("ImpressionDataReadyEvent allData", data.allData);
}

void AdCallbacks::RewardedVideoOnAdOpenedEvent(const AdInfo& info) {
    Debug("RewardedVideoOnAdOpenedEvent", info.ToString());
}

// Closing only replaces the used video. Payment hangs on the separate rewarded event, so a video
// closed without it pays nothing.
void AdCallbacks::RewardedVideoOnAdClosedEvent(const AdInfo& info) {
    Debug("RewardedVideoOnAdClosedEvent", info.ToString());
    LoadRewarded();
}

// No flag is kept here: AdManager asks the SDK itself whether a video is ready.
void AdCallbacks::RewardedVideoOnAdAvailable(const AdInfo& info) {
    Debug("RewardedVideoOnAdAvailable", info.ToString());
}

void AdCallbacks::RewardedVideoOnAdUnavailable() {
    Debug("RewardedVideoOnAdUnavailable", "no video");
    LoadRewarded();
}

void AdCallbacks::RewardedVideoOnAdShowFailedEvent(const AdError& error, const AdInfo& info) {
    Debug("RewardedVideoOnAdShowFailedEvent", error.ToString() + "; " + info.ToString());
    LoadRewarded();
}

// The placement is only logged. Who gets paid follows from the caller AdManager stored in
// PlayRewardedAd, and without an AdManager the payment is skipped while the load still goes out.
void AdCallbacks::RewardedVideoOnAdRewardedEvent(const AdPlacement& placement, const AdInfo& info) {
    Debug("RewardedVideoOnAdRewardedEvent", placement.ToString() + "; " + info.ToString());
    if (AdManager* ads = AdManager::Instance()) ads->GiveReward();
    LoadRewarded();
}

void AdCallbacks::RewardedVideoOnAdClickedEvent(const AdPlacement& placement, const AdInfo& info) {
    Debug("RewardedVideoOnAdClickedEvent", placement.ToString() + "; " + info.ToString());
}

// A ready interstitial is not shown from here; it waits until AdManager::CountInter finds that
// enough games have ended.
void AdCallbacks::InterstitialOnAdReadyEvent(const AdInfo& info) {
    Debug("InterstitialOnAdReadyEvent", info.ToString());
}

void AdCallbacks::InterstitialOnAdLoadFailed(const AdError& error) {
    Debug("InterstitialOnAdLoadFailed", error.ToString());
    LoadInterstitial();
}

void AdCallbacks::InterstitialOnAdOpenedEvent(const AdInfo& info) {
    Debug("InterstitialOnAdOpenedEvent", info.ToString());
}

void AdCallbacks::InterstitialOnAdClickedEvent(const AdInfo& info) {
    Debug("InterstitialOnAdClickedEvent", info.ToString());
}

// Loads nothing, because the close event that follows a shown interstitial does.
void AdCallbacks::InterstitialOnAdShowSucceededEvent(const AdInfo& info) {
    Debug("InterstitialOnAdShowSucceededEvent", info.ToString());
}

// A failed show is answered with a load just like a close, so the loop doesn't depend on a close
// event arriving.
void AdCallbacks::InterstitialOnAdShowFailedEvent(const AdError& error, const AdInfo& info) {
    Debug("InterstitialOnAdShowFailedEvent", error.ToString() + "; " + info.ToString());
    LoadInterstitial();
}

void AdCallbacks::InterstitialOnAdClosedEvent(const AdInfo& info) {
    Debug("InterstitialOnAdClosedEvent", info.ToString());
    LoadInterstitial();
}

// Unlike the other two formats, a banner is displayed as soon as it has loaded, with no decision
// by AdManager.
void AdCallbacks::BannerOnAdLoadedEvent(const AdInfo& info) {
    Debug("BannerOnAdLoadedEvent", info.ToString());
    if (AdSdk* s = Sdk()) s->DisplayBanner();
}

void AdCallbacks::BannerOnAdLoadFailedEvent(const AdError& error) {
    Debug("BannerOnAdLoadFailedEvent", error.ToString());
    LoadBanner();
}
