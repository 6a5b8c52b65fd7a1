#pragma once
// The ad mediation SDK as the game sees it: rewarded videos, interstitials and a banner, their
// events and the impression data of every shown ad.
//
// One SDK is installed at a time: the instance registers itself on construction and is found
// through AdSdk::Current(). Every event is queued and delivered on the main thread from the frame
// loop, never inside the call that caused it. Main thread only.
#include <string>

#include "platform/sdk/SdkEvent.h"

namespace engine {

enum class AdFormat { RewardedVideo, Interstitial, Banner };
const char* AdFormatName(AdFormat f); // "rewarded_video", "interstitial", "banner"

// What the SDK says about one ad.
struct AdInfo {
    std::string adUnit;     // AdFormatName of its format
    std::string adNetwork;  // the network that filled it
    std::string instanceId; // this ad's serial, unique within the process
    std::string placement;  // the placement it was shown under; empty before a show
    // "adUnit: rewarded_video, adNetwork: house, instanceId: 3, placement: Revive"
    std::string ToString() const;
};

struct AdError {
    int code = 0;
    std::string description;
    std::string ToString() const; // "code: 509, description: no fill"
};

// The reward configured for a placement.
struct AdPlacement {
    std::string placementName;
    std::string rewardName;
    int rewardAmount = 0;
    std::string ToString() const;
};

// The data of one impression, as the mediation reports it to its listeners.
struct ImpressionData {
    std::string allData; // a JSON object with at least adUnit, adNetwork, placement, instanceId, revenue
    std::string ToString() const;
};

enum class BannerSize { Standard }; // 320 x 50 density-independent pixels
enum class BannerPosition { Bottom, Top };

class AdSdk {
public:
    // The installed SDK; null when none is.
    static AdSdk* Current();
    // 9 lower-case hexadecimal characters.
    static bool ValidAppKey(const std::string& appKey);

    virtual ~AdSdk();
    AdSdk(const AdSdk&) = delete;
    AdSdk& operator=(const AdSdk&) = delete;

    // Starts the SDK; sdkInitializationCompleted follows. A malformed key is refused with a
    // logged (and traced) error and the SDK stays off: no event, and every load is ignored.
    virtual void Init(const std::string& appKey) = 0;
    virtual bool initialized() const = 0;
    virtual void SetMetaData(const std::string& key, const std::string& value) = 0;
    // Logs the state of each network adapter.
    virtual void ValidateIntegration() = 0;
    virtual void LaunchTestSuite() = 0;
    virtual void OnApplicationPause(bool paused) = 0;

    virtual void LoadRewardedVideo() = 0;
    virtual bool IsRewardedVideoAvailable() const = 0;
    virtual void ShowRewardedVideo(const std::string& placementName) = 0;

    virtual void LoadInterstitial() = 0;
    virtual bool IsInterstitialReady() const = 0;
    virtual void ShowInterstitial() = 0;

    virtual void LoadBanner(BannerSize size, BannerPosition position) = 0;
    virtual void DisplayBanner() = 0;

    SdkEvent<> sdkInitializationCompleted;
    SdkEvent<ImpressionData> impressionDataReady;

    // A watched video delivers opened, rewarded, closed; one closed early delivers opened, closed.
    SdkEvent<AdInfo> rewardedOnAdOpened;
    SdkEvent<AdInfo> rewardedOnAdClosed;
    SdkEvent<AdInfo> rewardedOnAdAvailable;
    SdkEvent<> rewardedOnAdUnavailable; // a load that found no video
    SdkEvent<AdError, AdInfo> rewardedOnAdShowFailed;
    SdkEvent<AdPlacement, AdInfo> rewardedOnAdRewarded;
    SdkEvent<AdPlacement, AdInfo> rewardedOnAdClicked;

    SdkEvent<AdInfo> interstitialOnAdReady;
    SdkEvent<AdError> interstitialOnAdLoadFailed;
    SdkEvent<AdInfo> interstitialOnAdOpened;
    SdkEvent<AdInfo> interstitialOnAdClicked;
    SdkEvent<AdInfo> interstitialOnAdShowSucceeded;
    SdkEvent<AdError, AdInfo> interstitialOnAdShowFailed;
    SdkEvent<AdInfo> interstitialOnAdClosed;

    SdkEvent<AdInfo> bannerOnAdLoaded;
    SdkEvent<AdError> bannerOnAdLoadFailed;

protected:
    AdSdk();
};

} // namespace engine
