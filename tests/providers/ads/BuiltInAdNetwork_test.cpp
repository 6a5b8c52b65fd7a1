// The built-in house ad network on a real engine: loads, fills and failures per format, the
// full-screen ads that cover (pause) the app until closed, the banner strip, and the rules for
// when events arrive.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "providers/ads/BuiltInAdNetwork.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/engine/Engine.h"
#include "platform/ui/EventSystem.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/base/Random.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"

using namespace engine;

namespace {

// One engine step in seconds, passed to every Engine::Frame call here. Times in the tests become
// whole numbers of it: the 0.1 second latency in Quick is 6 frames, a 0.5 second delay is 30.
constexpr double kFrame = 1.0 / 60;
// Nine characters drawn from the digits and a to f, the form ValidAppKey accepts, so Start can
// initialize with it by default.
constexpr const char* kKey = "00c0ffee1";

// One SDK event as a handler received it. The text holds the event name followed by the values a
// test wants to compare, such as "rewardedOnAdShowFailed 520 Revive".
struct Delivered {
    std::string what;
    int64_t frame = 0;
    bool inCall = false; // delivered while the test was inside a call into the SDK
};

// Fixture with one engine and one network in its scene. Every handler records into delivered, the
// engine's trace goes to trace, and a test calls the network, runs frames, then compares both.
// Several tests call Start again for each table row, so anything taken from the old engine,
// including objects found in its scene, is gone after that call.
class HouseAds : public ::testing::Test {
protected:
    // The engine goes first: its last events still reach the trace kept here.
    ~HouseAds() override { e_.reset(); }

    // Settings in seconds, short enough for quick tests yet kept in a useful order: the close
    // button (0.5) comes before the end of the video (1), so a test can tell closing early from
    // watching to the end. Fill rate, seed and reward keep their defaults.
    static BuiltInAdNetworkDef Quick() {
        BuiltInAdNetworkDef def;
        def.loadLatency = 0.1;
        def.videoLength = 1;
        def.rewardedCloseDelay = 0.5;
        def.interstitialCloseDelay = 0.3;
        return def;
    }

    // A fresh engine and network; initialized and its start-up event delivered unless key is empty.
    void Start(const BuiltInAdNetworkDef& def = Quick(), const std::string& key = kKey) {
        // The scene owns the component, so the pointer is dropped together with the engine that is
        // about to be destroyed.
        net = nullptr;
        // Reset by hand because make_unique would otherwise build the second engine while the
        // first still exists.
        e_.reset();
        EngineOptions o;
        o.audio = AudioMode::None;
        e_ = std::make_unique<Engine>(o);
        // Cleared only once the old engine is gone, since its listener writes here for as long as
        // it lives.
        trace.clear();
        e_->trace().SetListener([this](const nlohmann::json& j) { trace.push_back(j); });
        net = &e_->scene().CreateObject("AdNetwork").AddComponent<BuiltInAdNetwork>(def);
        // Handlers go on before Init, so the start-up event is recorded as well. A test that
        // passes an empty key gets a network with handlers but without Init.
        Listen(*net);
        if (!key.empty()) {
            net->Init(key);
            // Init does not raise its event by itself; this frame delivers it, and the clear below
            // then removes it from what the test sees.
            Frame();
        }
        delivered.clear();
    }

    // Subscribes a recorder to each event the tests compare. The lambdas copy rec, which holds the
    // fixture pointer, so they stay usable after this method returns.
    void Listen(BuiltInAdNetwork& n) {
        auto rec = [this](std::string what) {
            // Frame number and inCall are read at the moment of delivery, which is what lets a
            // test prove that an event came in a later frame and outside the call that caused it.
            delivered.push_back({std::move(what), e_->clock().frameCount(), inCall});
        };
        // Gives the code with a leading space, so that error 509 turns "bannerOnAdLoadFailed" into
        // "bannerOnAdLoadFailed 509".
        auto code = [](const AdError& err) { return std::string(" ").append(std::to_string(err.code)); };
        n.sdkInitializationCompleted += [=] { rec("sdkInitializationCompleted"); };
        n.impressionDataReady += [=, this](const ImpressionData& d) {
            impressions.push_back(nlohmann::json::parse(d.allData));
            rec("impressionDataReady");
        };
        n.rewardedOnAdOpened += [=](const AdInfo& i) { rec("rewardedOnAdOpened " + i.placement); };
        n.rewardedOnAdClosed += [=](const AdInfo& i) { rec("rewardedOnAdClosed " + i.placement); };
        n.rewardedOnAdAvailable += [=](const AdInfo&) { rec("rewardedOnAdAvailable"); };
        n.rewardedOnAdUnavailable += [=] { rec("rewardedOnAdUnavailable"); };
        n.rewardedOnAdShowFailed += [=](const AdError& err, const AdInfo& i) {
            rec("rewardedOnAdShowFailed" + code(err) + " " + i.placement);
        };
        // The placement is recorded twice, once from the AdPlacement and once from the AdInfo, as
        // in "rewardedOnAdRewarded Revive reward 1 Revive". A mismatch between the two arguments
        // therefore shows up in the comparison.
        n.rewardedOnAdRewarded += [=](const AdPlacement& p, const AdInfo& i) {
            rec("rewardedOnAdRewarded " + p.placementName + " " + p.rewardName + " " +
                std::to_string(p.rewardAmount) + " " + i.placement);
        };
        n.rewardedOnAdClicked +=
            [=](const AdPlacement& p, const AdInfo&) { rec("rewardedOnAdClicked " + p.placementName); };
        n.interstitialOnAdReady += [=](const AdInfo&) { rec("interstitialOnAdReady"); };
        n.interstitialOnAdLoadFailed +=
            [=](const AdError& err) { rec("interstitialOnAdLoadFailed" + code(err)); };
        n.interstitialOnAdOpened += [=](const AdInfo&) { rec("interstitialOnAdOpened"); };
        n.interstitialOnAdClicked += [=](const AdInfo&) { rec("interstitialOnAdClicked"); };
        n.interstitialOnAdShowSucceeded += [=](const AdInfo&) { rec("interstitialOnAdShowSucceeded"); };
        n.interstitialOnAdShowFailed +=
            [=](const AdError& err, const AdInfo&) { rec("interstitialOnAdShowFailed" + code(err)); };
        n.interstitialOnAdClosed += [=](const AdInfo&) { rec("interstitialOnAdClosed"); };
        n.bannerOnAdLoaded += [=](const AdInfo&) { rec("bannerOnAdLoaded"); };
        n.bannerOnAdLoadFailed += [=](const AdError& err) { rec("bannerOnAdLoadFailed" + code(err)); };
    }

    void Frame() { e_->Frame(kFrame); }
    // Rounds to the nearest whole frame, so 0.45 becomes 27 frames. Truncating instead could lose
    // a frame when the division lands just under a whole number.
    void RunSeconds(double s) {
        for (int i = 0; i < static_cast<int>(std::lround(s / kFrame)); ++i)
            Frame();
    }
    // Tests the condition before each frame, so nothing runs when it already holds. The default
    // limit of 1200 frames is 20 seconds of engine time, after which the last result is returned
    // for the caller to assert.
    bool RunUntil(const std::function<bool()>& pred, int maxFrames = 1200) {
        for (int i = 0; i < maxFrames && !pred(); ++i)
            Frame();
        return pred();
    }
    void Load(AdFormat f) {
        switch (f) {
        case AdFormat::RewardedVideo:
            net->LoadRewardedVideo();
            break;
        case AdFormat::Interstitial:
            net->LoadInterstitial();
            break;
        case AdFormat::Banner:
            net->LoadBanner(BannerSize::Standard, BannerPosition::Bottom);
            break;
        }
    }
    // The placement reaches the network only for a rewarded video. Any other format ends in
    // ShowInterstitial, so this is not meant for banners.
    void Show(AdFormat f, const std::string& placement = "Revive") {
        if (f == AdFormat::RewardedVideo)
            net->ShowRewardedVideo(placement);
        else
            net->ShowInterstitial();
    }
    // Meant for the two full-screen formats: a banner would wait on the interstitial's readiness.
    // A failed ASSERT here leaves this helper only, and the test goes on to its own checks.
    void LoadAndWait(AdFormat f) {
        Load(f);
        ASSERT_TRUE(RunUntil([&] {
            return f == AdFormat::RewardedVideo ? net->IsRewardedVideoAvailable()
                                                : net->IsInterstitialReady();
        }));
    }
    // Waits out the close delay, presses the button as a player would, then runs one frame because
    // the closed event is delivered from a frame and not from the press.
    void CloseWhenAllowed() {
        ASSERT_TRUE(RunUntil([&] { return net->closeAvailable(); }));
        ASSERT_TRUE(e_->ui().PressControl("Ad_Close").reached);
        Frame();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto& d : delivered)
            out.push_back(d.what);
        return out;
    }
    std::vector<nlohmann::json> OfKind(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (auto& j : trace)
            if (j["k"] == kind) out.push_back(j);
        return out;
    }
    // Looks for part as a substring of a log line at the given level, so tests need not repeat
    // whole messages.
    bool Logged(const std::string& level, const std::string& part) const {
        for (auto& j : OfKind("log"))
            if (j["level"] == level && j["text"].get<std::string>().find(part) != std::string::npos)
                return true;
        return false;
    }

    // Declared ahead of the containers its listener and handlers write to, so default destruction
    // would remove those first. The destructor's explicit reset reverses that order.
    std::unique_ptr<Engine> e_;
    // Borrowed from the scene and replaced by Start. Lambdas in the tests capture the fixture and
    // read this when they run, so they reach the network of the current engine.
    BuiltInAdNetwork* net = nullptr;
    std::vector<nlohmann::json> trace;
    std::vector<Delivered> delivered;
    // The parsed allData of each impression. Start leaves this list as it is, so a count covers
    // the whole test and not just the latest engine.
    std::vector<nlohmann::json> impressions;
    // Set by a test around its calls into the SDK and copied into each Delivered record.
    bool inCall = false;
};

// --- start-up ---

TEST(AdSdk, AppKeyMustBeNineLowerCaseHexadecimalCharacters) {
    // The refused keys sit close to the rule: 8 and 10 characters, upper case, a g just past the
    // hexadecimal letters, and a leading space that still brings the length to nine.
    const std::pair<const char*, bool> keys[] = {
        {"00c0ffee1", true},   {"5e1f0c9a3", true},  {"", false},          {"5e1f0c9a", false},
        {"5e1f0c9a3f", false}, {"5E1F0C9A3", false}, {"5e1f0c9g3", false}, {" 5e1f0c9a", false},
    };
    for (auto& [key, valid] : keys)
        EXPECT_EQ(AdSdk::ValidAppKey(key), valid) << "'" << key << "'";
}

TEST_F(HouseAds, MalformedAppKeyIsRefusedWithoutShowingItAndKeepsEveryCallOff) {
    Start(Quick(), "");
    inCall = true;
    // The right length but in upper case, so the expected log can state the length, 9, while the
    // check further down proves that the key itself is not printed.
    net->Init("5E1F0C9A3");
    net->LoadRewardedVideo();
    net->LoadInterstitial();
    net->LoadBanner(BannerSize::Standard, BannerPosition::Top);
    net->ShowRewardedVideo("Revive");
    net->ShowInterstitial();
    net->DisplayBanner();
    inCall = false;
    // Ten times the load latency, long enough for a load that had slipped through to answer and be
    // noticed.
    RunSeconds(1);

    EXPECT_FALSE(net->initialized());
    EXPECT_TRUE(
        Logged("error", "app key must be 9 lower-case hexadecimal characters (this one has 9); ads are off"));
    EXPECT_FALSE(Logged("error", "5E1F0C9A3"));
    EXPECT_EQ(OfKind("ad_init_refused").size(), 1u);
    EXPECT_TRUE(delivered.empty()) << delivered.front().what;
    EXPECT_TRUE(OfKind("ad_request").empty());
    // Three loads, two shows and DisplayBanner make six. The refused Init has its own trace event
    // and is not among them.
    EXPECT_EQ(OfKind("ad_ignored").size(), 6u) << "each call is traced as ignored";
    for (auto& j : OfKind("ad_ignored"))
        EXPECT_EQ(j["reason"], "not initialized");
    EXPECT_TRUE(Logged("warning", "LoadRewardedVideo is ignored: not initialized"));
    EXPECT_FALSE(net->fullScreenShowing());
    EXPECT_FALSE(e_->paused());
    EXPECT_FALSE(net->IsRewardedVideoAvailable());
}

TEST_F(HouseAds, InvalidSettingsAreRefusedNamingThemAndTheInstalledSdkStays) {
    Start();
    struct Case {
        const char* setting;
        std::function<void(BuiltInAdNetworkDef&)> spoil;
    };
    // Each row spoils one setting of an otherwise valid definition. NaN needs its own row because
    // every ordered comparison with it is false, so a check that only rejects values below 0 or
    // above 1 would let it pass.
    const Case cases[] = {
        {"fillRate", [](BuiltInAdNetworkDef& d) { d.fillRate = 1.5; }},
        {"fillRate", [](BuiltInAdNetworkDef& d) { d.fillRate = -0.1; }},
        {"fillRate", [](BuiltInAdNetworkDef& d) { d.fillRate = std::nan(""); }},
        {"loadLatency", [](BuiltInAdNetworkDef& d) { d.loadLatency = -1; }},
        {"videoLength", [](BuiltInAdNetworkDef& d) { d.videoLength = -0.5; }},
        {"rewardedCloseDelay",
         [](BuiltInAdNetworkDef& d) { d.rewardedCloseDelay = std::numeric_limits<double>::infinity(); }},
        {"interstitialCloseDelay", [](BuiltInAdNetworkDef& d) { d.interstitialCloseDelay = -3; }},
        {"rewardAmount", [](BuiltInAdNetworkDef& d) { d.rewardAmount = -1; }},
    };
    for (const Case& c : cases) {
        BuiltInAdNetworkDef def = Quick();
        c.spoil(def);
        GameObject& obj = e_->scene().CreateObject("Spoilt");
        try {
            obj.AddComponent<BuiltInAdNetwork>(def);
            ADD_FAILURE() << c.setting << ": accepted";
        } catch (const std::invalid_argument& ex) {
            EXPECT_NE(std::string(ex.what()).find(c.setting), std::string::npos) << ex.what();
        }
        // A constructor that throws must leave the SDK registered by Start in place, otherwise the
        // game would lose its working ads over a bad second component.
        EXPECT_EQ(AdSdk::Current(), net) << c.setting;
    }
}

// --- loads ---

TEST_F(HouseAds, LoadsFillAfterTheirLatencyInRealTimeWithTheFormatsEvent) {
    const std::pair<AdFormat, const char*> formats[] = {{AdFormat::RewardedVideo, "rewardedOnAdAvailable"},
                                                        {AdFormat::Interstitial, "interstitialOnAdReady"},
                                                        {AdFormat::Banner, "bannerOnAdLoaded"}};
    for (auto& [format, event] : formats) {
        BuiltInAdNetworkDef def = Quick();
        def.loadLatency = 0.5;
        Start(def);
        // At a quarter speed a latency counted in game time would take 2 seconds, so the answer
        // expected within 0.55 seconds would not arrive.
        e_->clock().SetTimeScale(0.25f); // real time, not game time
        Load(format);
        EXPECT_TRUE(net->loading(format));
        // 27 frames against a latency of 30, so nothing may have arrived yet. The 6 frames run
        // next take it to 33, just past the due time.
        RunSeconds(0.45);
        EXPECT_TRUE(delivered.empty()) << AdFormatName(format) << " answered early";
        RunSeconds(0.1);
        EXPECT_EQ(Names(), std::vector<std::string>{event}) << AdFormatName(format);
        const auto loaded = OfKind("ad_loaded");
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]["format"], AdFormatName(format));
        EXPECT_FALSE(net->loading(format));
    }
}

TEST_F(HouseAds, LoadStallsWhileTheAppIsPaused) {
    Start();
    net->LoadRewardedVideo();
    e_->SetPaused(true);
    // Ten times the latency passes while paused. If the load kept counting, the video would be
    // available here.
    RunSeconds(1);
    EXPECT_FALSE(net->IsRewardedVideoAvailable());
    e_->SetPaused(false);
    ASSERT_TRUE(RunUntil([&] { return net->IsRewardedVideoAvailable(); }));
}

TEST_F(HouseAds, FailedLoadsRaiseTheFailureEventOfTheirFormat) {
    struct Case {
        AdFormat format;
        bool forced; // failLoad, else fillRate 0
        const char* event;
    };
    // A fill rate of 0 gives code 509 and a forced failure gives 510. The rewarded event carries
    // no code, so for that format the cause is checked only through the trace below.
    const Case cases[] = {
        {AdFormat::RewardedVideo, false, "rewardedOnAdUnavailable"},
        {AdFormat::Interstitial, false, "interstitialOnAdLoadFailed 509"},
        {AdFormat::Banner, false, "bannerOnAdLoadFailed 509"},
        {AdFormat::RewardedVideo, true, "rewardedOnAdUnavailable"},
        {AdFormat::Interstitial, true, "interstitialOnAdLoadFailed 510"},
        {AdFormat::Banner, true, "bannerOnAdLoadFailed 510"},
    };
    for (const Case& c : cases) {
        BuiltInAdNetworkDef def = Quick();
        if (c.forced)
            def.failLoad = {c.format};
        else
            def.fillRate = 0;
        Start(def);
        Load(c.format);
        RunSeconds(0.5);
        const std::string what =
            std::string(AdFormatName(c.format)) + (c.forced ? " failLoad" : " fillRate 0");
        EXPECT_EQ(Names(), std::vector<std::string>{c.event}) << what;
        const auto failed = OfKind("ad_load_failed");
        ASSERT_EQ(failed.size(), 1u) << what;
        EXPECT_EQ(failed[0]["format"], AdFormatName(c.format));
        EXPECT_EQ(failed[0]["code"], c.forced ? BuiltInAdNetwork::kLoadFailed : BuiltInAdNetwork::kNoFill);
        EXPECT_FALSE(net->IsRewardedVideoAvailable() || net->IsInterstitialReady()) << what;
    }
}

// A surplus request raises no event, neither success nor failure. It leaves a traced reason, which
// differs between a load still running and an ad already held.
TEST_F(HouseAds, SecondRequestWhileOneIsOnItsWayOrLoadedIsIgnored) {
    Start();
    net->LoadRewardedVideo();
    net->LoadRewardedVideo();
    ASSERT_TRUE(RunUntil([&] { return net->IsRewardedVideoAvailable(); }));
    net->LoadRewardedVideo();
    RunSeconds(0.5);
    EXPECT_EQ(OfKind("ad_request").size(), 1u);
    const auto ignored = OfKind("ad_ignored");
    ASSERT_EQ(ignored.size(), 2u);
    EXPECT_EQ(ignored[0]["reason"], "a load is on its way");
    EXPECT_EQ(ignored[1]["reason"], "one is loaded");
    EXPECT_EQ(Names(), std::vector<std::string>{"rewardedOnAdAvailable"});
}

TEST_F(HouseAds, FillDrawsFollowTheSeedAndLeaveTheGameDrawsAlone) {
    // Runs 24 requests on a fresh engine and returns one y or n for each. Zero latency lets the
    // next frame answer a request, and zero close delay keeps using up a filled ad cheap.
    auto outcomes = [&](uint64_t seed) {
        BuiltInAdNetworkDef def = Quick();
        def.loadLatency = 0;
        def.fillRate = 0.5;
        def.interstitialCloseDelay = 0;
        def.seed = seed;
        Start(def);
        std::string filled;
        for (int i = 0; i < 24; ++i) {
            net->LoadInterstitial();
            Frame();
            filled += net->IsInterstitialReady() ? 'y' : 'n';
            if (net->IsInterstitialReady()) {
                net->ShowInterstitial(); // uses it up, so the next request is a new draw
                CloseWhenAllowed();
            }
        }
        // The first number from the engine's generator must equal the first from a new generator
        // with the same seed. If a fill had drawn from the game's generator, the two would be out
        // of step.
        EXPECT_EQ(e_->random().NextU64(), Random(e_->options().seed).NextU64()) << "the game's draws moved";
        return filled;
    };
    const std::string first = outcomes(7);
    EXPECT_EQ(outcomes(7), first);
    // With the fill rate at one half both outcomes must occur. This rules out a network that
    // ignores the rate and would still repeat itself for equal seeds.
    EXPECT_NE(first.find('y'), std::string::npos);
    EXPECT_NE(first.find('n'), std::string::npos);
}

// --- full-screen ads ---

TEST_F(HouseAds, WatchedVideoDeliversOpenedRewardedClosedAndPaysThePlacement) {
    Start();
    LoadAndWait(AdFormat::RewardedVideo);
    // Removes the rewardedOnAdAvailable that the load produced, so the list compared later begins
    // with the show.
    delivered.clear();
    net->ShowRewardedVideo("Revive");
    EXPECT_FALSE(net->IsRewardedVideoAvailable()) << "the ad is used up";
    ASSERT_TRUE(net->rewardedShowing());
    GameObject* screen = e_->scene().Find("Ad_RewardedVideo");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetComponent<Canvas>()->sortingOrder, BuiltInAdNetwork::kFullScreenOrder);
    ASSERT_TRUE(RunUntil([&] { return net->rewardEarned(); }));
    EXPECT_EQ(e_->scene().Find("Ad_Countdown")->GetComponent<Text>()->text(), "Reward earned!");
    CloseWhenAllowed();

    // The order is part of the contract: the reward arrives before the close. "reward 1" comes
    // from the default reward name and amount, which Quick leaves alone.
    EXPECT_EQ(Names(), (std::vector<std::string>{"rewardedOnAdOpened Revive", "impressionDataReady",
                                                 "rewardedOnAdRewarded Revive reward 1 Revive",
                                                 "rewardedOnAdClosed Revive"}));
    ASSERT_EQ(impressions.size(), 1u);
    EXPECT_EQ(impressions[0]["placement"], "Revive");
    EXPECT_EQ(impressions[0]["adUnit"], "rewarded_video");
    EXPECT_EQ(impressions[0]["revenue"], 0.0);
    const auto close = OfKind("ad_close");
    ASSERT_EQ(close.size(), 1u);
    EXPECT_EQ(close[0]["watched"], true);
    ASSERT_EQ(OfKind("ad_reward").size(), 1u);
    EXPECT_EQ(OfKind("ad_reward")[0]["placement"], "Revive");
    EXPECT_FALSE(net->fullScreenShowing());
    EXPECT_EQ(e_->scene().Find("Ad_RewardedVideo"), nullptr);
}

TEST_F(HouseAds, VideoClosedEarlyDeliversOpenedAndClosedOnly) {
    BuiltInAdNetworkDef def = Quick();
    // Far longer than the half-second close delay, so the button appears while the reward is still
    // out of reach.
    def.videoLength = 20;
    Start(def);
    LoadAndWait(AdFormat::RewardedVideo);
    delivered.clear();
    net->ShowRewardedVideo("Triple");
    ASSERT_TRUE(RunUntil([&] { return net->closeAvailable(); }));
    EXPECT_FALSE(net->rewardEarned());
    // About 19.5 seconds remain when the button appears, and the text shows them as 20.
    EXPECT_EQ(e_->scene().Find("Ad_Countdown")->GetComponent<Text>()->text(), "Reward in 20");
    CloseWhenAllowed();
    EXPECT_EQ(Names(), (std::vector<std::string>{"rewardedOnAdOpened Triple", "impressionDataReady",
                                                 "rewardedOnAdClosed Triple"}));
    EXPECT_TRUE(OfKind("ad_reward").empty());
    EXPECT_EQ(OfKind("ad_close").at(0)["watched"], false);
}

TEST_F(HouseAds, InterstitialOpensTakesAClickOnItsCreativeAndCloses) {
    Start();
    LoadAndWait(AdFormat::Interstitial);
    delivered.clear();
    net->ShowInterstitial();
    ASSERT_TRUE(net->interstitialShowing());
    ASSERT_NE(e_->scene().Find("Ad_Interstitial"), nullptr);
    // Clicked while the ad is still up. The click must then appear between the impression and the
    // close, and the ad must stay open for the close that follows.
    EXPECT_TRUE(e_->ui().PressControl("Ad_Creative").reached);
    CloseWhenAllowed();
    EXPECT_EQ(Names(), (std::vector<std::string>{"interstitialOnAdOpened", "interstitialOnAdShowSucceeded",
                                                 "impressionDataReady", "interstitialOnAdClicked",
                                                 "interstitialOnAdClosed"}));
    EXPECT_EQ(OfKind("ad_click").at(0)["format"], "interstitial");
}

TEST_F(HouseAds, CloseButtonAppearsOnlyAfterItsDelay) {
    struct Case {
        const char* what;
        AdFormat format;
        double videoLength;
        double closesAfter;
    };
    // The button comes at the earlier of the delay and the end of the video. With a 0.2 second
    // video and a 0.5 second delay that is 0.2, or 12 frames.
    const Case cases[] = {
        {"video", AdFormat::RewardedVideo, 1, 0.5},         // rewardedCloseDelay
        {"short video", AdFormat::RewardedVideo, 0.2, 0.2}, // at its end, before the delay
        {"interstitial", AdFormat::Interstitial, 1, 0.3},   // interstitialCloseDelay
    };
    for (const Case& c : cases) {
        BuiltInAdNetworkDef def = Quick();
        def.videoLength = c.videoLength;
        Start(def);
        LoadAndWait(c.format);
        Show(c.format);
        double shown = 0;
        // Counts the frames until closing is allowed. The 5 second limit turns a button that never
        // appears into a failed check instead of an endless loop.
        while (!net->closeAvailable() && shown < 5) {
            EXPECT_EQ(e_->ui().ProbeControl("Ad_Close").reason, "inactive") << c.what;
            Frame();
            shown += kFrame;
        }
        // The tiny allowance absorbs the rounding error of adding up sixtieths. Together with the
        // next check it pins the button to the first frame at or after its due time.
        EXPECT_GE(shown, c.closesAfter - 1e-9) << c.what;
        EXPECT_LT(shown, c.closesAfter + kFrame) << c.what;
        EXPECT_TRUE(e_->ui().ProbeControl("Ad_Close").reached) << c.what;
    }
}

// A scene component that counts the frames it gets.
class Counter : public Component {
public:
    int updates = 0;
    void Update() override { ++updates; }
};

TEST_F(HouseAds, FullScreenAdPausesTheAppCoversItsScreenAndResumesItOnClose) {
    Start();
    Counter& game = e_->scene().CreateObject("Game").AddComponent<Counter>();
    GameObject& events = e_->scene().CreateObject("EventSystem");
    // Leaves the scene with a disabled event system, the hard case for the ad: its close button
    // must still react to a press.
    events.AddComponent<EventSystem>().SetEnabled(false); // the game switched its input off
    GameObject& menu = e_->scene().CreateObject("Menu");
    menu.AddComponent<Canvas>();
    menu.AddComponent<GraphicRaycaster>();
    GameObject& play = e_->scene().CreateObject("Button_Play", &menu);
    play.AddComponent<RectTransform>(Vector2{-400, -860}, Vector2{200, 120}); // clear of the creative
    play.AddComponent<Image>();
    play.AddComponent<Button>();
    LoadAndWait(AdFormat::RewardedVideo);

    net->ShowRewardedVideo("Revive");
    EXPECT_TRUE(e_->paused());
    net->OnApplicationPause(true); // the app passes its own pause on, as apps do
    // Taken after the show, so any later growth means the game was updated while the ad covered
    // it.
    const int updates = game.updates;
    RunSeconds(2);
    EXPECT_EQ(game.updates, updates);
    EXPECT_EQ(e_->clock().timeScale(), 1.0f) << "the game's time scale is never touched";
    EXPECT_EQ(e_->ui().ProbeControl("Button_Play").reason, "covered by Ad_Backdrop");
    EXPECT_EQ(OfKind("ad_pause").size(), 1u) << "one pause is said once";

    ASSERT_TRUE(e_->ui().PressControl("Ad_Close").reached) << "the ad brings its own event system";
    // Checked before another frame runs: the press itself lifts the pause, although the closed
    // event comes later.
    EXPECT_FALSE(e_->paused());
    Frame();
    EXPECT_GT(game.updates, updates);
    // Two pause traces in total, one for going into the pause and one for coming out. The extra
    // OnApplicationPause call must not have added a third.
    EXPECT_EQ(OfKind("pause").size(), 2u);
}

TEST_F(HouseAds, ShowWithNothingLoadedBusyOrSetToFailRaisesShowFailed) {
    struct Case {
        const char* what;
        BuiltInAdNetworkDef def;
        std::function<void()> before;
        AdFormat format;
        const char* event;
        // Whether a loaded video is still available afterwards. Being refused because another ad
        // is up keeps it, while a show set to fail uses it up.
        bool videoKept = false;
    };
    BuiltInAdNetworkDef failing = Quick();
    failing.failShow = {AdFormat::RewardedVideo, AdFormat::Interstitial};
    // The codes separate the causes: 520 when nothing is loaded, 521 when another full-screen ad
    // is up, 522 when the definition makes the show fail.
    const Case cases[] = {
        {"no video", Quick(), {}, AdFormat::RewardedVideo, "rewardedOnAdShowFailed 520 Revive"},
        {"no interstitial", Quick(), {}, AdFormat::Interstitial, "interstitialOnAdShowFailed 520"},
        {"video set to fail", failing, [this] { LoadAndWait(AdFormat::RewardedVideo); },
         AdFormat::RewardedVideo, "rewardedOnAdShowFailed 522 Revive"},
        {"interstitial set to fail", failing, [this] { LoadAndWait(AdFormat::Interstitial); },
         AdFormat::Interstitial, "interstitialOnAdShowFailed 522"},
        {"video over an interstitial", Quick(),
         [this] {
             LoadAndWait(AdFormat::RewardedVideo);
             LoadAndWait(AdFormat::Interstitial);
             net->ShowInterstitial();
         },
         AdFormat::RewardedVideo, "rewardedOnAdShowFailed 521 Revive", true},
    };
    for (const Case& c : cases) {
        Start(c.def);
        if (c.before) c.before();
        const bool wasShowing = net->fullScreenShowing();
        delivered.clear();
        Show(c.format, "Revive");
        EXPECT_EQ(net->fullScreenShowing(), wasShowing) << c.what;
        // The interstitial in the last row has to be closed first, because the check that the app
        // is not paused would otherwise fail for the wrong reason.
        if (wasShowing) CloseWhenAllowed();
        Frame();
        const std::vector<std::string> names = Names();
        // Searches the list instead of comparing it whole, since the interstitial's own events are
        // mixed in for the last row.
        EXPECT_NE(std::find(names.begin(), names.end(), c.event), names.end()) << c.what;
        EXPECT_FALSE(e_->paused()) << c.what;
        EXPECT_EQ(OfKind("ad_show_failed").size(), 1u) << c.what;
        EXPECT_EQ(net->IsRewardedVideoAvailable(), c.videoKept) << c.what;
    }
}

TEST_F(HouseAds, FailedShowUsesTheAdUp) {
    BuiltInAdNetworkDef def = Quick();
    def.failShow = {AdFormat::RewardedVideo};
    Start(def);
    LoadAndWait(AdFormat::RewardedVideo);
    net->ShowRewardedVideo("Revive");
    EXPECT_FALSE(net->IsRewardedVideoAvailable());
}

// --- banner ---

TEST_F(HouseAds, BannerLoadsAndShowsAsAStripAtTheChosenEdgeBelowFullScreenAds) {
    // The second value is the strip's expected upper edge in pixels. At the bottom that is 960
    // minus the strip height of 75, which gives 885.
    const std::pair<BannerPosition, float> edges[] = {{BannerPosition::Bottom, 885},
                                                      {BannerPosition::Top, 0}};
    for (auto& [position, top] : edges) {
        Start();
        e_->scene().CreateObject("EventSystem").AddComponent<EventSystem>();
        net->LoadBanner(BannerSize::Standard, position);
        ASSERT_TRUE(RunUntil([&] { return !delivered.empty(); }));
        EXPECT_EQ(Names(), std::vector<std::string>{"bannerOnAdLoaded"});
        net->DisplayBanner();
        ASSERT_TRUE(net->bannerShowing());
        GameObject* strip = e_->scene().Find("Ad_Banner");
        ASSERT_NE(strip, nullptr);
        // The 540 x 960 view is half the reference canvas: 960 x 150 units are 480 x 75 pixels.
        const Rect r = UiSystem::ScreenRectOf(*strip);
        // Centred horizontally: the 540 pixel view less a 480 pixel strip leaves 30 on each side.
        EXPECT_NEAR(r.x, 30, 0.01);
        EXPECT_NEAR(r.width, 480, 0.01);
        EXPECT_NEAR(r.height, BuiltInAdNetwork::kBannerHeight / 2, 0.01);
        EXPECT_NEAR(r.y, top, 0.01);
        Frame();
        EXPECT_EQ(Names().back(), "impressionDataReady");
        EXPECT_EQ(OfKind("ad_banner_shown").size(), 1u);
        ASSERT_TRUE(e_->ui().PressControl("Ad_Banner").reached);
        EXPECT_EQ(OfKind("ad_click").at(0)["format"], "banner");

        LoadAndWait(AdFormat::Interstitial);
        net->ShowInterstitial();
        EXPECT_EQ(e_->ui().ProbeControl("Ad_Banner").reason, "covered by Ad_Backdrop");
    }
}

// A banner has no show-failed event, so the warning is the only sign and the handlers must stay
// silent.
TEST_F(HouseAds, DisplayBannerWithNothingLoadedWarnsAndShowsNothing) {
    Start();
    net->DisplayBanner();
    Frame();
    EXPECT_FALSE(net->bannerShowing());
    EXPECT_EQ(e_->scene().Find("Ad_Banner"), nullptr);
    EXPECT_TRUE(Logged("warning", "DisplayBanner is ignored: no banner loaded"));
    EXPECT_TRUE(delivered.empty());
}

// --- when events arrive ---

TEST_F(HouseAds, EventsAreNeverDeliveredInsideTheCallThatCausedThem) {
    // With every delay at zero the network could answer inside the call itself, which makes this
    // the strictest setting for the rule.
    BuiltInAdNetworkDef def = Quick();
    def.loadLatency = 0;
    def.rewardedCloseDelay = 0;
    def.videoLength = 0;
    // Started without a key so that Init can be made below with inCall set, like the other calls.
    Start(def, "");
    // Loads asked for by a handler answer in a later frame than the event that asked.
    net->sdkInitializationCompleted += [this] { net->LoadInterstitial(); };
    auto call = [&](const std::function<void()>& fn) {
        inCall = true;
        fn();
        inCall = false;
    };
    call([&] { net->Init(kKey); });
    // The 520 expected later also shows that Init takes effect at once: its event has not arrived
    // yet, but this call is already treated as a real show and not ignored.
    call([&] { net->ShowRewardedVideo("Revive"); }); // nothing loaded: fails
    call([&] { net->LoadRewardedVideo(); });
    RunSeconds(0.2);
    call([&] { net->ShowRewardedVideo("Revive"); });
    Frame();
    call([&] { ASSERT_TRUE(e_->ui().PressControl("Ad_Close").reached); });
    Frame();

    for (auto& d : delivered)
        EXPECT_FALSE(d.inCall) << d.what;
    // emplace keeps the first entry for a name, so an event that repeats is compared by its
    // earliest frame.
    std::map<std::string, int64_t> frameOf;
    for (auto& d : delivered)
        frameOf.emplace(d.what, d.frame);
    ASSERT_TRUE(frameOf.count("sdkInitializationCompleted") && frameOf.count("interstitialOnAdReady"));
    EXPECT_GT(frameOf["interstitialOnAdReady"], frameOf["sdkInitializationCompleted"]);
    EXPECT_TRUE(frameOf.count("rewardedOnAdShowFailed 520 Revive"));
    EXPECT_TRUE(frameOf.count("rewardedOnAdRewarded Revive reward 1 Revive"));
    EXPECT_TRUE(frameOf.count("rewardedOnAdClosed Revive"));
}

TEST_F(HouseAds, ReloadingOnEveryFailureAsksAtMostOncePerFramePerFormat) {
    BuiltInAdNetworkDef def = Quick();
    def.loadLatency = 0;
    def.fillRate = 0;
    Start(def);
    // Each failure asks again from inside its own handler. If the answer came back within that
    // call or that frame, this would recurse or flood, which the per-frame count below would
    // expose.
    net->rewardedOnAdUnavailable += [this] { net->LoadRewardedVideo(); };
    net->interstitialOnAdLoadFailed += [this](const AdError&) { net->LoadInterstitial(); };
    net->bannerOnAdLoadFailed +=
        [this](const AdError&) { net->LoadBanner(BannerSize::Standard, BannerPosition::Bottom); };
    for (AdFormat f : {AdFormat::RewardedVideo, AdFormat::Interstitial, AdFormat::Banner})
        Load(f);
    RunSeconds(1);

    std::map<std::pair<std::string, int64_t>, int> perFrame;
    std::map<std::string, int> total;
    for (auto& j : OfKind("ad_request")) {
        const std::string format = j["format"].get<std::string>();
        ++perFrame[{format, j["f"].get<int64_t>()}];
        ++total[format];
    }
    for (auto& [key, n] : perFrame)
        EXPECT_EQ(n, 1) << key.first << " in frame " << key.second;
    // The 60 frames have room for 30 requests per format at one every second frame. The limit of
    // 25 leaves some slack but still catches a chain that dies out.
    for (AdFormat f : {AdFormat::RewardedVideo, AdFormat::Interstitial, AdFormat::Banner})
        EXPECT_GE(total[AdFormatName(f)], 25) << AdFormatName(f) << " stopped asking";
}

TEST_F(HouseAds, DestroyedNetworkDeliversNothingMoreAndUncoversTheApp) {
    Start();
    LoadAndWait(AdFormat::RewardedVideo);
    net->LoadInterstitial();
    // No frame runs between this show and the destruction, so the opened event is still waiting
    // and the interstitial load is unanswered. Both must be dropped.
    net->ShowRewardedVideo("Revive");
    ASSERT_TRUE(e_->paused());
    delivered.clear();
    e_->scene().Destroy(net->gameObject());
    RunSeconds(1);
    // Destroying the network while its ad is up has to lift the pause, since no close button is
    // left that could do it.
    EXPECT_FALSE(e_->paused());
    EXPECT_TRUE(delivered.empty()) << delivered.front().what;
    EXPECT_EQ(AdSdk::Current(), nullptr);
    EXPECT_EQ(e_->scene().Find("Ad_RewardedVideo"), nullptr);
    EXPECT_EQ(e_->scene().Find("Ad_Close"), nullptr);
}

} // namespace
