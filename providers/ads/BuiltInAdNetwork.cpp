/*
 * Serves house ads through a request, answer, show and close cycle kept in one slot per format,
 * with one record for the full-screen ad on screen. A load marks its slot pending; Update adds
 * real time to it and, once the latency has passed, turns it into a loaded ad or a failure.
 * Showing a full-screen ad takes it out of its slot, builds its screen, pauses the engine and lets
 * a frame hook run the countdown until the close button ends it. SDK events are not raised where
 * they arise: they are queued and delivered at the end of Update. Init must succeed first, since
 * loads and shows are ignored until then.
 */
#include "providers/ads/BuiltInAdNetwork.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Painter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace engine {

namespace {

// Serials of every ad this process served, whichever network instance served it.
uint64_t g_lastInstance = 0;

// Update walks the formats in this order, so loads that fall due in the same frame queue their
// events rewarded first and banner last.
constexpr AdFormat kFormats[] = {AdFormat::RewardedVideo, AdFormat::Interstitial, AdFormat::Banner};
// Loads answer when their latency has passed; the tolerance keeps frame sums from falling just short.
constexpr double kTolerance = 1e-9;

const Color kBackdrop = Color::Rgb(16, 12, 30);
const Color kInk = Color::White();
const Color kBar = Color::Rgb(70, 66, 92);
const Color kBarFill = Color::Rgb(255, 206, 38);
const Color kCloseButton = Color::Rgb(40, 38, 56, 230);

// Zero is allowed and means no wait. The finiteness test is what stops NaN, which would pass the
// comparison with 0.
void CheckSeconds(const char* setting, double v) {
    if (!std::isfinite(v) || v < 0)
        throw std::invalid_argument("ad network: " + std::string(setting) +
                                    " must be a number of seconds, 0 or more, not " + std::to_string(v));
}

// Tick calls this on each frame, so text that has not changed is left alone. A null label is
// accepted because the weak references read null once the screen is gone.
void SetLabel(Text* t, const std::string& text) {
    if (t && t->text() != text) t->SetText(text);
}

// Rounds up, so a countdown reads 1 until its last second is over: 2.1 left gives "3". The
// tolerance keeps a rounding error such as 3.0000000001 from showing as 4, and a time already past
// gives "0".
std::string Seconds(double left) {
    return std::to_string(std::max(0, static_cast<int>(std::ceil(left - kTolerance))));
}

} // namespace

// Passes the settings through unchanged or throws, so the constructor can check them while it
// initializes its base.
BuiltInAdNetworkDef BuiltInAdNetwork::Checked(BuiltInAdNetworkDef def) {
    CheckSeconds("loadLatency", def.loadLatency);
    CheckSeconds("videoLength", def.videoLength);
    CheckSeconds("rewardedCloseDelay", def.rewardedCloseDelay);
    CheckSeconds("interstitialCloseDelay", def.interstitialCloseDelay);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(def.fillRate >= 0 && def.fillRate <= 1))
        throw std::invalid_argument("ad network: fillRate must be 0 to 1, not " +
                                    std::to_string(def.fillRate));
    if (def.rewardAmount < 0)
        throw std::invalid_argument("ad network: rewardAmount must be 0 or more, not " +
                                    std::to_string(def.rewardAmount));
    if (def.networkName.empty()) throw std::invalid_argument("ad network: networkName must not be empty");
    return def;
}

// The settings base is built before the members, so draws_ can take its seed from it. The accessor
// is used because the parameter, which hides it by name, has been moved from by then.
BuiltInAdNetwork::BuiltInAdNetwork(BuiltInAdNetworkDef def)
    : BuiltInAdNetworkDef(Checked(std::move(def))), draws_(this->def().seed) {}

BuiltInAdNetwork::~BuiltInAdNetwork() = default;

// --- start-up and housekeeping ---

void BuiltInAdNetwork::Init(const std::string& appKey) {
    // A second Init raises no second completion event.
    if (initialized_) {
        Log::Warning("ad SDK: Init was called again; the SDK is running already");
        return;
    }
    // A refused key leaves initialized_ false, so loads and shows go on being ignored; a later
    // Init with a valid key can still start the SDK.
    if (!ValidAppKey(appKey)) {
        // The key is no secret, but its length says enough to find the mistake.
        Log::Error("ad SDK: app key must be 9 lower-case hexadecimal characters (this one has " +
                   std::to_string(appKey.size()) + "); ads are off");
        Trace::Event("ad_init_refused", {{"length", appKey.size()}});
        return;
    }
    initialized_ = true;
    Log::Info("ad SDK: initialized with the " + def().networkName + " network");
    Trace::Event("ad_init", {{"network", def().networkName}});
    // Queued rather than raised here, so a handler attached right after Init returns still hears
    // it.
    Queue([this] { sdkInitializationCompleted.Raise(); });
}

// Needs no Init first. Setting a key again replaces its value.
void BuiltInAdNetwork::SetMetaData(const std::string& key, const std::string& value) {
    metaData_[key] = value;
    Log::Info("ad SDK: meta data " + key + " = " + value);
    Trace::Event("ad_metadata", {{"key", key}, {"value", value}});
}

std::string BuiltInAdNetwork::metaData(const std::string& key) const {
    auto it = metaData_.find(key);
    return it == metaData_.end() ? std::string() : it->second;
}

void BuiltInAdNetwork::ValidateIntegration() {
    Log::Info("ad SDK: integration check");
    Log::Info("ad SDK: adapter " + def().networkName + " (the built-in house network): verified");
    Log::Info("ad SDK: formats rewarded_video, interstitial, banner: verified");
}

void BuiltInAdNetwork::LaunchTestSuite() {
    Log::Info("ad SDK: test suite: the built-in house network serves every format from the game itself");
    Trace::Event("ad_test_suite", {{"network", def().networkName}});
}

void BuiltInAdNetwork::OnApplicationPause(bool paused) {
    // appPaused_ starts empty, which equals neither true nor false, so the first call is reported
    // even when it says the app is running.
    if (appPaused_ == paused) return;
    appPaused_ = paused;
    Log::Info(paused ? "ad SDK: the app paused" : "ad SDK: the app resumed");
    Trace::Event("ad_pause", {{"paused", paused}});
}

// The closures passed here hold a plain pointer to this object, which is why OnDestroy has to
// empty the queue.
void BuiltInAdNetwork::Queue(std::function<void()> raise) {
    pending_.Post(std::move(raise));
}

void BuiltInAdNetwork::Update() {
    const double dt = Time::unscaledDeltaTime();
    const int64_t frame = Time::frameCount();
    for (AdFormat f : kFormats) {
        Slot& s = slot(f);
        // A load asked for earlier in this frame sits the frame out: this delta was spent before
        // the request existed. Even a latency of 0 is therefore answered in a later frame.
        if (!s.pending || s.requestFrame == frame) continue;
        s.waited += dt;
        // Ten waits of 0.1 add up to just under 1.0 in doubles; with the tolerance a latency of
        // 1.0 is still answered on the tenth wait, not the eleventh.
        if (s.waited + kTolerance >= def().loadLatency) Answer(f);
    }
    // What a handler causes waits for the next frame.
    pending_.Deliver(*this, "ad SDK event");
}

void BuiltInAdNetwork::OnDestroy() {
    // Events still waiting are dropped, as their closures point at this object.
    pending_.Clear();
    const bool covered = showing_.has_value();
    // The hook's id and the screen are both reached through showing_, so it is reset only after
    // the hook is removed and the screen torn down.
    if (covered) Engine::Current().RemoveFrameHook(showing_->hook);
    TearDownScreen();
    showing_.reset();
    if (GameObject* b = banner_.get(); b && !b->destroyed()) b->scene().Destroy(*b);
    // Nothing is left to close the ad: the app must not stay covered.
    if (covered) Engine::Current().SetPaused(false);
}

// --- loads ---

bool BuiltInAdNetwork::Ready(const char* call, AdFormat f) {
    if (initialized_) return true;
    Ignore(f, call, "not initialized", true);
    return false;
}

// The warn flag separates calls worth a log warning, such as one before Init, from harmless
// repeats, which leave only a trace event.
void BuiltInAdNetwork::Ignore(AdFormat f, const char* call, const std::string& reason, bool warn) {
    if (warn) Log::Warning(std::string("ad SDK: ") + call + " is ignored: " + reason);
    Trace::Event("ad_ignored", {{"format", AdFormatName(f)}, {"call", call}, {"reason", reason}});
}

void BuiltInAdNetwork::LoadRewardedVideo() {
    if (Ready("LoadRewardedVideo", AdFormat::RewardedVideo)) RequestLoad(AdFormat::RewardedVideo);
}

void BuiltInAdNetwork::LoadInterstitial() {
    if (Ready("LoadInterstitial", AdFormat::Interstitial)) RequestLoad(AdFormat::Interstitial);
}

// The size argument is not used: the strip has one fixed size, set by kBannerWidth and
// kBannerHeight.
void BuiltInAdNetwork::LoadBanner(BannerSize, BannerPosition position) {
    if (!Ready("LoadBanner", AdFormat::Banner)) return;
    const bool idle = !slot(AdFormat::Banner).pending && !slot(AdFormat::Banner).loaded;
    // Stored only when the request will be accepted. A call that RequestLoad is about to ignore
    // must not move a banner that is loading or loaded.
    if (idle) slot(AdFormat::Banner).position = position;
    RequestLoad(AdFormat::Banner);
}

void BuiltInAdNetwork::RequestLoad(AdFormat f) {
    // Indexed by the value of the format, as slots_ is, so the names must stay in the order of the
    // AdFormat values.
    static constexpr const char* kCall[] = {"LoadRewardedVideo", "LoadInterstitial", "LoadBanner"};
    const char* call = kCall[static_cast<size_t>(f)];
    Slot& s = slot(f);
    // Callers ask again freely (on every close, failure and reward); only one load is ever open.
    if (s.pending) return Ignore(f, call, "a load is on its way", false);
    if (s.loaded) return Ignore(f, call, "one is loaded", false);
    s.pending = true;
    s.waited = 0;
    // Update compares this with its own frame number to leave the request's frame out of the wait.
    s.requestFrame = Time::frameCount();
    Trace::Event("ad_request", {{"format", AdFormatName(f)}});
}

// A rate at either end is settled without a draw, so it does not advance the generator. Between
// them, one number is taken for each answer that is not forced to fail.
bool BuiltInAdNetwork::Filled() {
    if (def().fillRate >= 1) return true;
    if (def().fillRate <= 0) return false;
    // The top 53 bits, as many as a double holds exactly, are scaled by 2 to the power of -53.
    // With a fill rate of 0.3, a draw of 0.25 finds an ad and one of 0.3 does not, as the
    // comparison is strict.
    const double u = static_cast<double>(draws_.NextU64() >> 11) * 0x1.0p-53; // [0, 1)
    return u < def().fillRate;
}

// The placement stays unset here, since it is not known until TakeForShow is given one. The serial
// is raised before use, so the first ad of the process gets "1".
AdInfo BuiltInAdNetwork::NewInfo(AdFormat f) const {
    AdInfo info;
    info.adUnit = AdFormatName(f);
    info.adNetwork = def().networkName;
    info.instanceId = std::to_string(++g_lastInstance);
    return info;
}

void BuiltInAdNetwork::Answer(AdFormat f) {
    Slot& s = slot(f);
    // Cleared before the outcome is queued, so a handler told of a failure can ask for the next
    // load straight away.
    s.pending = false;
    s.waited = 0;
    const bool forced = def().failLoad.count(f) != 0;
    // A forced failure is tested first and so uses up no draw; it is told apart from an unlucky
    // draw by its code.
    if (forced || !Filled()) {
        const AdError err{forced ? kLoadFailed : kNoFill, forced ? "load failed" : "no fill"};
        Trace::Event("ad_load_failed",
                     {{"format", AdFormatName(f)}, {"code", err.code}, {"reason", err.description}});
        switch (f) {
        case AdFormat::RewardedVideo:
            // This event takes no error, so for rewarded videos the code and reason appear only in
            // the trace.
            Queue([this] { rewardedOnAdUnavailable.Raise(); });
            break;
        case AdFormat::Interstitial:
            Queue([this, err] { interstitialOnAdLoadFailed.Raise(err); });
            break;
        case AdFormat::Banner:
            Queue([this, err] { bannerOnAdLoadFailed.Raise(err); });
            break;
        }
        return;
    }
    s.loaded = true;
    s.info = NewInfo(f);
    // The queued closure carries a copy, so what the handler receives does not depend on what
    // happens to the slot before delivery.
    const AdInfo info = s.info;
    Trace::Event("ad_loaded", {{"format", AdFormatName(f)}, {"instance", info.instanceId}});
    switch (f) {
    case AdFormat::RewardedVideo:
        Queue([this, info] { rewardedOnAdAvailable.Raise(info); });
        break;
    case AdFormat::Interstitial:
        Queue([this, info] { interstitialOnAdReady.Raise(info); });
        break;
    case AdFormat::Banner:
        Queue([this, info] { bannerOnAdLoaded.Raise(info); });
        break;
    }
}

// Turns true as soon as Answer fills the slot, slightly before the matching event is delivered,
// and false again when a show takes the ad.
bool BuiltInAdNetwork::IsRewardedVideoAvailable() const {
    return initialized_ && slot(AdFormat::RewardedVideo).loaded;
}

bool BuiltInAdNetwork::IsInterstitialReady() const {
    return initialized_ && slot(AdFormat::Interstitial).loaded;
}

// --- full-screen ads ---

void BuiltInAdNetwork::ShowRewardedVideo(const std::string& placementName) {
    if (!Ready("ShowRewardedVideo", AdFormat::RewardedVideo)) return;
    if (auto info = TakeForShow(AdFormat::RewardedVideo, placementName))
        Cover(AdFormat::RewardedVideo, std::move(*info));
}

void BuiltInAdNetwork::ShowInterstitial() {
    if (!Ready("ShowInterstitial", AdFormat::Interstitial)) return;
    if (auto info = TakeForShow(AdFormat::Interstitial, kInterstitialPlacement))
        Cover(AdFormat::Interstitial, std::move(*info));
}

// The checks run in a fixed order: another ad on screen, nothing loaded, then a format set to
// fail. The first that applies decides the error code.
std::optional<AdInfo> BuiltInAdNetwork::TakeForShow(AdFormat f, const std::string& placement) {
    Slot& s = slot(f);
    // With nothing loaded, the failure event still names the format and network, and the instance
    // id is left empty.
    AdInfo info = s.loaded ? s.info : AdInfo{AdFormatName(f), def().networkName, "", ""};
    info.placement = placement;
    // Tested before the slot is emptied, so an ad refused because another is on screen stays
    // loaded and can be shown later.
    if (showing_) {
        ShowFailed(f, std::move(info), kAnotherAdShowing, "another ad is showing");
        return std::nullopt;
    }
    if (!s.loaded) {
        ShowFailed(f, std::move(info), kNothingToShow, "no ad loaded");
        return std::nullopt;
    }
    // A show uses the ad up, also one that fails: the caller loads the next.
    s.loaded = false;
    if (def().failShow.count(f)) {
        ShowFailed(f, std::move(info), kShowFailed, "show failed");
        return std::nullopt;
    }
    return info;
}

void BuiltInAdNetwork::ShowFailed(AdFormat f, AdInfo info, int code, const std::string& reason) {
    Trace::Event(
        "ad_show_failed",
        {{"format", AdFormatName(f)}, {"placement", info.placement}, {"code", code}, {"reason", reason}});
    const AdError err{code, reason};
    // Two branches are enough because only the two full-screen formats come through TakeForShow; a
    // banner reports its problems through Ignore.
    if (f == AdFormat::RewardedVideo)
        Queue([this, err, info] { rewardedOnAdShowFailed.Raise(err, info); });
    else
        Queue([this, err, info] { interstitialOnAdShowFailed.Raise(err, info); });
}

void BuiltInAdNetwork::Cover(AdFormat f, AdInfo info) {
    // Assigned, not emplaced: clang finds no default constructor of a class nested in one not yet complete.
    showing_ = Showing{};
    showing_->format = f;
    showing_->info = info;
    // showing_ has to be filled in by now, since the builder stores its weak references to the
    // screen's parts there.
    BuildFullScreen(f, f == AdFormat::RewardedVideo ? "Ad_RewardedVideo" : "Ad_Interstitial");
    Engine& e = Engine::Current();
    Weak<BuiltInAdNetwork> self(this);
    // The ad's clock runs from this hook on real time, not from Update, and it goes on while the
    // engine is paused. The weak reference turns the hook into a no-op if the network is gone.
    showing_->hook = e.AddFrameHook([self](double realDt) {
        BuiltInAdNetwork* n = self.get();
        if (!n || !n->showing_) return;
        // Something resumed the app under the ad (a restored window, say): it is still covered.
        if (!Engine::Current().paused()) Engine::Current().SetPaused(true);
        n->Tick(realDt);
    });
    Trace::Event("ad_show",
                 {{"format", AdFormatName(f)}, {"placement", info.placement}, {"instance", info.instanceId}});
    if (f == AdFormat::RewardedVideo) {
        Queue([this, info] { rewardedOnAdOpened.Raise(info); });
    } else {
        Queue([this, info] { interstitialOnAdOpened.Raise(info); });
        // An interstitial reports success as a separate event after the opened one; a rewarded
        // video has only the opened one.
        Queue([this, info] { interstitialOnAdShowSucceeded.Raise(info); });
    }
    QueueImpression(info);
    // A tick of no time fills in the label and bar before the first frame, and with a close delay
    // of 0 it brings the button up at once.
    Tick(0);
    e.SetPaused(true);
}

// Shared by full-screen ads and the banner. House ads earn nothing, so the revenue is an exact 0;
// a banner's placement is empty because only TakeForShow sets one.
void BuiltInAdNetwork::QueueImpression(const AdInfo& info) {
    const nlohmann::json data = {{"adUnit", info.adUnit},
                                 {"adNetwork", info.adNetwork},
                                 {"placement", info.placement},
                                 {"instanceId", info.instanceId},
                                 {"revenue", 0.0},
                                 {"precision", "exact"}};
    const ImpressionData impression{data.dump()};
    Queue([this, impression] { impressionDataReady.Raise(impression); });
}

// Must be called only while showing_ is set. With a 15 second video and a 5 second delay, the
// close button comes up at 5 and the reward is earned at 15, so closing at 7 pays nothing.
void BuiltInAdNetwork::Tick(double realDt) {
    Showing& s = *showing_;
    s.elapsed += realDt;
    bool closeDue;
    if (s.format == AdFormat::RewardedVideo) {
        // Set before the label, the bar and the close test, all of which follow in the same tick.
        // It is not cleared again while the ad is up.
        if (s.elapsed + kTolerance >= def().videoLength) s.earned = true;
        // At 4.2 seconds into a 15 second video, 10.8 remain and the label reads "Reward in 11".
        SetLabel(s.countdown.get(),
                 s.earned ? "Reward earned!" : "Reward in " + Seconds(def().videoLength - s.elapsed));
        // An interstitial has no bar, so this reads null there. A video of length 0 gets a full
        // bar instead of a division by zero.
        if (Image* bar = s.progress.get())
            bar->fillAmount =
                def().videoLength > 0 ? Clamp01(static_cast<float>(s.elapsed / def().videoLength)) : 1;
        // A video shorter than the delay can be closed at its end.
        closeDue = s.earned || s.elapsed + kTolerance >= def().rewardedCloseDelay;
    } else {
        closeDue = s.elapsed + kTolerance >= def().interstitialCloseDelay;
        SetLabel(s.countdown.get(),
                 closeDue ? "You can close the ad"
                          : "Ad closes in " + Seconds(def().interstitialCloseDelay - s.elapsed));
    }
    // closeUp latches, so the button is activated once and not on each later frame.
    if (closeDue && !s.closeUp) {
        s.closeUp = true;
        if (GameObject* close = s.close.get()) close->SetActive(true);
    }
}

// The hook goes first so that no tick can run on a screen being torn down. The guard at the top
// makes a second press harmless, since the first has reset showing_.
void BuiltInAdNetwork::CloseFullScreen() {
    if (!showing_) return;
    Engine& e = Engine::Current();
    e.RemoveFrameHook(showing_->hook);
    TearDownScreen();
    // Moved out so the record can be cleared before the events are queued; handlers then find no
    // ad showing and may show another.
    const Showing s = std::move(*showing_);
    showing_.reset();
    const AdInfo info = s.info;
    if (s.format == AdFormat::RewardedVideo) {
        // The reward is queued ahead of the closed event, and only if the video reached its end.
        // Closing early still reports the close, with "watched" false.
        if (s.earned) {
            const AdPlacement placement{info.placement, def().rewardName, def().rewardAmount};
            Trace::Event("ad_reward", {{"format", AdFormatName(s.format)},
                                       {"placement", info.placement},
                                       {"reward", def().rewardName},
                                       {"amount", def().rewardAmount}});
            Queue([this, placement, info] { rewardedOnAdRewarded.Raise(placement, info); });
        }
        Trace::Event(
            "ad_close",
            {{"format", AdFormatName(s.format)}, {"placement", info.placement}, {"watched", s.earned}});
        Queue([this, info] { rewardedOnAdClosed.Raise(info); });
    } else {
        Trace::Event("ad_close", {{"format", AdFormatName(s.format)}, {"placement", info.placement}});
        Queue([this, info] { interstitialOnAdClosed.Raise(info); });
    }
    e.SetPaused(false);
}

// The ad stays open after a click, and each press reports another one.
void BuiltInAdNetwork::ClickCreative() {
    if (!showing_) return;
    const AdInfo info = showing_->info;
    const AdFormat f = showing_->format;
    Trace::Event("ad_click",
                 {{"format", AdFormatName(f)}, {"placement", info.placement}, {"instance", info.instanceId}});
    if (f == AdFormat::RewardedVideo) {
        // Tells the handler which reward belongs to the placement; nothing is paid by a click.
        const AdPlacement placement{info.placement, def().rewardName, def().rewardAmount};
        Queue([this, placement, info] { rewardedOnAdClicked.Raise(placement, info); });
    } else {
        Queue([this, info] { interstitialOnAdClicked.Raise(info); });
    }
}

// Destroys the objects but leaves showing_ set; both callers reset it themselves afterwards. The
// destroyed test covers a screen that has already gone with its scene.
void BuiltInAdNetwork::TearDownScreen() {
    if (!showing_) return;
    if (GameObject* screen = showing_->screen.get(); screen && !screen->destroyed())
        screen->scene().Destroy(*screen);
}

// --- banner ---

void BuiltInAdNetwork::DisplayBanner() {
    if (!Ready("DisplayBanner", AdFormat::Banner)) return;
    Slot& s = slot(AdFormat::Banner);
    if (!s.loaded) return Ignore(AdFormat::Banner, "DisplayBanner", "no banner loaded", true);
    // Unlike a full-screen show, this does not empty the slot, so the banner stays loaded and a
    // further LoadBanner is ignored.
    if (bannerShowing()) return Ignore(AdFormat::Banner, "DisplayBanner", "the banner is showing", false);
    BuildBanner(s.position);
    Trace::Event("ad_banner_shown", {{"format", AdFormatName(AdFormat::Banner)},
                                     {"instance", s.info.instanceId},
                                     {"position", s.position == BannerPosition::Top ? "top" : "bottom"}});
    QueueImpression(s.info);
}

// A banner that exists but is inactive, itself or through a parent, counts as not showing, so
// DisplayBanner builds it anew.
bool BuiltInAdNetwork::bannerShowing() const {
    const GameObject* b = banner_.get();
    return b && !b->destroyed() && b->activeInHierarchy();
}

// --- screens ---

GameObject& BuiltInAdNetwork::AddLabel(GameObject& parent, const std::string& name, const std::string& text,
                                       Vector2 pos, Vector2 size, float fontSize, Color color) {
    GameObject& obj = parent.scene().CreateObject(name, &parent);
    obj.AddComponent<RectTransform>(pos, size);
    Text& t = obj.AddComponent<Text>();
    t.fontSize = fontSize;
    t.color = color;
    t.bold = true;
    t.fitToBox = true;
    t.SetText(text);
    return obj;
}

std::shared_ptr<Sprite> BuiltInAdNetwork::CreativeArt() {
    if (creativeArt_) return creativeArt_;
    // A third of the creative's reference size: it is stretched, and painted once per process.
    Painter p(300, 433);
    const Rect all{0, 0, 300, 433};
    p.RoundedRectangle(all, 24, Color::Rgb(255, 64, 129));
    p.VerticalGradient(Color::Rgb(255, 72, 160), Color::Rgb(255, 152, 28), true);
    p.Stripes(Color(1, 1, 1, 0.14f), 36, 12, 30, true);
    p.Circle({60, 210}, 26, Color::Rgb(255, 236, 64));
    p.Circle({240, 190}, 34, Color::Rgb(64, 220, 255));
    p.Circle({150, 250}, 46, Color::Rgb(120, 255, 120));
    p.Ring({150, 250}, 60, 8, Color::White());
    p.Circle({92, 300}, 14, Color::White());
    p.Circle({214, 292}, 18, Color::Rgb(255, 236, 64));
    // At three times the size this bar is 660 wide, which leaves room for the 640 wide
    // call-to-action label.
    p.RoundedRectangle({40, 356, 220, 48}, 24, Color::Rgb(36, 30, 72));
    creativeArt_ = p.ToSprite();
    return creativeArt_;
}

// Painted at 320 x 50 and stretched threefold to the strip's 960 x 150, which keeps its
// proportions.
std::shared_ptr<Sprite> BuiltInAdNetwork::BannerArt() {
    if (bannerArt_) return bannerArt_;
    Painter p(320, 50);
    p.RoundedRectangle({0, 0, 320, 50}, 8, Color::Rgb(64, 40, 200));
    p.VerticalGradient(Color::Rgb(96, 64, 255), Color::Rgb(255, 64, 160), true);
    p.Stripes(Color(1, 1, 1, 0.12f), 18, 6, 35, true);
    bannerArt_ = p.ToSprite();
    return bannerArt_;
}

// Painted at 44 x 44 for a 132 x 132 element, the same threefold scale as the strip behind it.
std::shared_ptr<Sprite> BuiltInAdNetwork::BannerIconArt() {
    if (bannerIconArt_) return bannerIconArt_;
    Painter p(44, 44);
    p.Circle({22, 22}, 16, Color::Rgb(255, 236, 64));
    p.Ring({22, 22}, 20, 3, Color::White());
    bannerIconArt_ = p.ToSprite();
    return bannerIconArt_;
}

// Builds the screen and leaves the references Tick needs in showing_, which the caller must have
// set. They are weak, so destroying the screen cannot leave them dangling.
void BuiltInAdNetwork::BuildFullScreen(AdFormat f, const std::string& name) {
    Scene& scene = gameObject().scene();
    Weak<BuiltInAdNetwork> self(this);
    const bool video = f == AdFormat::RewardedVideo;

    GameObject& root = scene.CreateObject(name, &gameObject());
    // Higher than the banner's order, so a banner on display is covered as well.
    root.AddComponent<Canvas>().sortingOrder = kFullScreenOrder;
    root.AddComponent<GraphicRaycaster>();
    // The game may have switched its own event system off; the ad's buttons must still work.
    root.AddComponent<EventSystem>();
    showing_->screen = &root;

    // Far larger than the canvas, so the letterbox is covered too: no press reaches the game.
    GameObject& backdrop = scene.CreateObject("Ad_Backdrop", &root);
    backdrop.AddComponent<RectTransform>(Vector2{0, 0},
                                         Vector2{Canvas::kReferenceWidth * 4, Canvas::kReferenceHeight * 4});
    backdrop.AddComponent<Image>(kBackdrop);

    GameObject& creative = scene.CreateObject("Ad_Creative", &root);
    creative.AddComponent<RectTransform>(Vector2{0, 120}, Vector2{900, 1300});
    creative.AddComponent<Image>().sprite = CreativeArt();
    // The handlers hold a weak reference, so a press that arrives after the network is gone does
    // nothing.
    creative.AddComponent<Button>().onClick = [self] {
        if (BuiltInAdNetwork* n = self.get()) n->ClickCreative();
    };
    AddLabel(creative, "Ad_Title", "PLAY MORE GAMES", {0, 430}, {840, 150}, 96, kInk);
    AddLabel(creative, "Ad_Kind", video ? "HOUSE AD - VIDEO" : "HOUSE AD", {0, 300}, {840, 80}, 46, kInk);
    AddLabel(creative, "Ad_CallToAction", "TAP TO SEE MORE", {0, -523}, {640, 140}, 50, kInk);

    // Left empty here because Cover runs a tick right after the build, which writes the first
    // text.
    GameObject& countdown = AddLabel(root, "Ad_Countdown", "", {0, -680}, {900, 90}, 54, kInk);
    showing_->countdown = countdown.GetComponent<Text>();
    if (video) {
        GameObject& bar = scene.CreateObject("Ad_Progress", &root);
        bar.AddComponent<RectTransform>(Vector2{0, -770}, Vector2{900, 28});
        bar.AddComponent<Image>(kBar);
        GameObject& fill = scene.CreateObject("Ad_ProgressFill", &bar);
        fill.AddComponent<RectTransform>(Vector2{0, 0}, Vector2{900, 28});
        Image& fillImage = fill.AddComponent<Image>(kBarFill);
        fillImage.fillAmount = 0;
        showing_->progress = &fillImage;
    }

    GameObject& close = scene.CreateObject("Ad_Close", &root);
    close.AddComponent<RectTransform>(Vector2{430, 860}, Vector2{180, 110});
    close.AddComponent<Image>(kCloseButton);
    close.AddComponent<Button>().onClick = [self] {
        if (BuiltInAdNetwork* n = self.get()) n->CloseFullScreen();
    };
    AddLabel(close, "Ad_Close_Label", "CLOSE", {0, 0}, {180, 110}, 40, kInk);
    // Hidden until Tick finds the close delay over; until then the ad offers no way out.
    close.SetActive(false);
    showing_->close = &close;
}

void BuiltInAdNetwork::BuildBanner(BannerPosition position) {
    Scene& scene = gameObject().scene();
    // Reached when an earlier banner exists but is inactive. It is removed so that two canvases do
    // not pile up.
    if (GameObject* old = banner_.get(); old && !old->destroyed()) scene.Destroy(*old);
    Weak<BuiltInAdNetwork> self(this);

    GameObject& root = scene.CreateObject("Ad_BannerCanvas", &gameObject());
    root.AddComponent<Canvas>().sortingOrder = kBannerOrder;
    root.AddComponent<GraphicRaycaster>();
    banner_ = &root;

    // Distance of the strip's centre from the middle of the canvas: (1920 - 150) / 2 = 885. At the
    // top the strip spans 810 to 960, flush with the edge.
    const float edge = (Canvas::kReferenceHeight - kBannerHeight) / 2;
    GameObject& strip = scene.CreateObject("Ad_Banner", &root);
    strip.AddComponent<RectTransform>(Vector2{0, position == BannerPosition::Top ? edge : -edge},
                                      Vector2{kBannerWidth, kBannerHeight});
    strip.AddComponent<Image>().sprite = BannerArt();
    strip.AddComponent<Button>().onClick = [self] {
        BuiltInAdNetwork* n = self.get();
        if (!n) return;
        // Read at the press, not when the banner was built. A banner click is only traced; it
        // queues no SDK event.
        const AdInfo& info = n->slot(AdFormat::Banner).info;
        Trace::Event("ad_click", {{"format", AdFormatName(AdFormat::Banner)},
                                  {"placement", info.placement},
                                  {"instance", info.instanceId}});
    };
    // The icon is an element of its own, so the text beside it is laid out clear of it.
    GameObject& icon = scene.CreateObject("Ad_Banner_Icon", &strip);
    // The centre lies at -480 + 75 = -405, so the icon spans -471 to -339. The label, 780 wide
    // around 70, starts at -320 and ends at 460, inside the strip.
    icon.AddComponent<RectTransform>(Vector2{-kBannerWidth / 2 + 75, 0}, Vector2{132, 132});
    Image& iconImage = icon.AddComponent<Image>();
    iconImage.sprite = BannerIconArt();
    // Lets a press on the icon fall through to the strip, whose button handles the click.
    iconImage.raycastTarget = false;
    GameObject& label =
        AddLabel(strip, "Ad_Banner_Label", "HOUSE AD - PLAY MORE GAMES", {70, 0}, {780, 120}, 48, kInk);
    // Keeps the label on one line; with wrapping off, the text has only its size to give when
    // fitted to the box.
    label.GetComponent<Text>()->wrap = false;
}

} // namespace engine
