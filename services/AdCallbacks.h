#pragma once
// Starts the ad SDK, receives every one of its callbacks and keeps one rewarded video, one
// interstitial and one banner loaded: whenever an ad of a format is used up or has failed, the
// next one of that format is asked for at once.
#include <string>

#include "platform/scene/Component.h"

namespace engine {
struct AdInfo;
struct AdError;
struct AdPlacement;
struct ImpressionData;
class AdSdk;
} // namespace engine

class AdCallbacks : public engine::Component {
public:
    // appKey: the SDK's app key, 9 lower-case hexadecimal characters.
    explicit AdCallbacks(std::string appKey) : appKey(std::move(appKey)) {}

    static AdCallbacks* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override;
    // Registers every handler with the installed SDK.
    void OnEnable() override;
    void OnApplicationPause(bool paused) override;

    bool enableTestSuite = false; // run the SDK in test-suite mode and open its suite when ready

    // Starts the SDK; the consent flow calls this once consent has loaded or failed.
    void Initialize();

    void SdkInitializationCompletedEvent();
    void ImpressionDataReadyEvent(const engine::ImpressionData& data);

    void RewardedVideoOnAdOpenedEvent(const engine::AdInfo& info);
    void RewardedVideoOnAdClosedEvent(const engine::AdInfo& info);
    void RewardedVideoOnAdAvailable(const engine::AdInfo& info);
    void RewardedVideoOnAdUnavailable();
    void RewardedVideoOnAdShowFailedEvent(const engine::AdError& error, const engine::AdInfo& info);
    void RewardedVideoOnAdRewardedEvent(const engine::AdPlacement& placement, const engine::AdInfo& info);
    void RewardedVideoOnAdClickedEvent(const engine::AdPlacement& placement, const engine::AdInfo& info);

    void InterstitialOnAdReadyEvent(const engine::AdInfo& info);
    void InterstitialOnAdLoadFailed(const engine::AdError& error);
    void InterstitialOnAdOpenedEvent(const engine::AdInfo& info);
    void InterstitialOnAdClickedEvent(const engine::AdInfo& info);
    void InterstitialOnAdShowSucceededEvent(const engine::AdInfo& info);
    void InterstitialOnAdShowFailedEvent(const engine::AdError& error, const engine::AdInfo& info);
    void InterstitialOnAdClosedEvent(const engine::AdInfo& info);

    void BannerOnAdLoadedEvent(const engine::AdInfo& info);
    void BannerOnAdLoadFailedEvent(const engine::AdError& error);

private:
    void Register(engine::AdSdk& sdk);

    std::string appKey;
    // The SDK the handlers went to: enabling again must not register them twice.
    engine::AdSdk* registeredWith_ = nullptr;
    static AdCallbacks* instance;
};
