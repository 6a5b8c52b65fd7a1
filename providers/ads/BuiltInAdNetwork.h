#pragma once
// The ad network that ships with the engine: house ads drawn in the game window, no network at
// all. Loads answer after a latency in real time and fill by draws of its own generator; a
// full-screen ad covers the app (the engine is paused) until its close button is pressed.
// Behaviour, settings and trace events: docs/ads.md.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/base/Random.h"
#include "platform/scene/Component.h"
#include "platform/sdk/AdSdk.h"
#include "platform/sdk/SdkEventQueue.h"

namespace engine {

class GameObject;
class Image;
class Sprite;
class Text;

struct BuiltInAdNetworkDef {
    double loadLatency = 0.5;          // real seconds from a load request to its answer
    double fillRate = 1.0;             // chance that a load finds an ad, 0..1
    double videoLength = 15;           // real seconds a rewarded video plays
    double rewardedCloseDelay = 5;     // the rewarded video's close button appears after this
    double interstitialCloseDelay = 3; // the interstitial's close button appears after this
    std::set<AdFormat> failLoad;       // formats whose loads always fail
    std::set<AdFormat> failShow;       // formats whose shows always fail
    uint64_t seed = 1;                 // fill draws: its own generator, so ads never change the game's draws
    std::string networkName = "house";
    std::string rewardName = "reward";
    int rewardAmount = 1;
};

// The settings are a base ahead of AdSdk, so a bad def throws before the SDK is installed and the
// one installed before stays so.
class BuiltInAdNetwork : public Component, private BuiltInAdNetworkDef, public AdSdk {
public:
    // Reference units (1080 x 1920 canvas): a 320 x 50 dp banner on a 360 dp-wide phone.
    static constexpr float kBannerWidth = 960, kBannerHeight = 150;
    static constexpr int kFullScreenOrder = 1000, kBannerOrder = 900;
    // Error codes of the failure events.
    static constexpr int kNoFill = 509;           // the draw found no ad
    static constexpr int kLoadFailed = 510;       // the format is set to fail its loads
    static constexpr int kNothingToShow = 520;    // show with no ad of the format loaded
    static constexpr int kAnotherAdShowing = 521; // show while a full-screen ad covers the app
    static constexpr int kShowFailed = 522;       // the format is set to fail its shows
    // The placement of interstitials, which are shown without one.
    static constexpr const char* kInterstitialPlacement = "default";

    // A setting out of its range throws std::invalid_argument naming it.
    explicit BuiltInAdNetwork(BuiltInAdNetworkDef def = {});
    ~BuiltInAdNetwork() override;

    void Init(const std::string& appKey) override;
    bool initialized() const override { return initialized_; }
    void SetMetaData(const std::string& key, const std::string& value) override;
    void ValidateIntegration() override;
    void LaunchTestSuite() override;
    // Both the scene's broadcast and the app's own call arrive here; each change is said once.
    void OnApplicationPause(bool paused) override;

    void LoadRewardedVideo() override;
    bool IsRewardedVideoAvailable() const override;
    void ShowRewardedVideo(const std::string& placementName) override;

    void LoadInterstitial() override;
    bool IsInterstitialReady() const override;
    void ShowInterstitial() override;

    void LoadBanner(BannerSize size, BannerPosition position) override;
    void DisplayBanner() override;

    void Update() override;
    void OnDestroy() override;

    const BuiltInAdNetworkDef& def() const { return *this; }
    // A load of the format is on its way.
    bool loading(AdFormat f) const { return slot(f).pending; }
    bool fullScreenShowing() const { return showing_.has_value(); }
    bool rewardedShowing() const { return showing_ && showing_->format == AdFormat::RewardedVideo; }
    bool interstitialShowing() const { return showing_ && showing_->format == AdFormat::Interstitial; }
    // The showing video has played to its end: closing it now pays the reward.
    bool rewardEarned() const { return showing_ && showing_->earned; }
    // The showing ad's close button is up.
    bool closeAvailable() const { return showing_ && showing_->closeUp; }
    bool bannerShowing() const;
    // What SetMetaData kept; empty when the key was never set.
    std::string metaData(const std::string& key) const;

private:
    struct Slot {
        bool pending = false;
        double waited = 0;        // real seconds since the request
        int64_t requestFrame = 0; // the latency counts from the frame after this one
        bool loaded = false;
        AdInfo info;
        BannerPosition position = BannerPosition::Bottom;
    };
    struct Showing {
        AdFormat format = AdFormat::RewardedVideo;
        AdInfo info;
        double elapsed = 0; // real seconds on screen
        bool earned = false, closeUp = false;
        uint64_t hook = 0;
        Weak<GameObject> screen, close;
        Weak<Text> countdown;
        Weak<Image> progress;
    };

    static BuiltInAdNetworkDef Checked(BuiltInAdNetworkDef def);
    Slot& slot(AdFormat f) { return slots_[static_cast<size_t>(f)]; }
    const Slot& slot(AdFormat f) const { return slots_[static_cast<size_t>(f)]; }

    void Queue(std::function<void()> raise);
    bool Ready(const char* call, AdFormat f);
    void Ignore(AdFormat f, const char* call, const std::string& reason, bool warn);
    void RequestLoad(AdFormat f);
    void Answer(AdFormat f);
    AdInfo NewInfo(AdFormat f) const;
    bool Filled();

    // Returns the ad to show, or raises the show-failed event and returns nothing.
    std::optional<AdInfo> TakeForShow(AdFormat f, const std::string& placement);
    void ShowFailed(AdFormat f, AdInfo info, int code, const std::string& reason);
    void Cover(AdFormat f, AdInfo info);
    void Tick(double realDt);
    void CloseFullScreen();
    void ClickCreative();
    void TearDownScreen();
    void QueueImpression(const AdInfo& info);

    void BuildFullScreen(AdFormat f, const std::string& title);
    void BuildBanner(BannerPosition position);
    GameObject& AddLabel(GameObject& parent, const std::string& name, const std::string& text, Vector2 pos,
                         Vector2 size, float fontSize, Color color);
    std::shared_ptr<Sprite> CreativeArt();
    std::shared_ptr<Sprite> BannerArt();
    std::shared_ptr<Sprite> BannerIconArt();

    Random draws_;
    bool initialized_ = false;
    std::optional<bool> appPaused_; // as last told
    std::array<Slot, 3> slots_;
    std::optional<Showing> showing_;
    SdkEventQueue pending_;
    std::map<std::string, std::string> metaData_;
    Weak<GameObject> banner_;
    std::shared_ptr<Sprite> creativeArt_, bannerArt_, bannerIconArt_; // painted on first use
};

} // namespace engine
