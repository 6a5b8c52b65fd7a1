// The ad manager and the SDK callbacks on the built-in ad network: cadences on their own, and the
// rewarded offers inside the assembled game, watched (or not) to their end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Launcher.h"
#include "backend/CloudSaveSystem.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/ItemModel.h"
#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/io/Prefs.h"
#include "platform/scene/GameObject.h"
#include "platform/sdk/BackendSdk.h"
#include "platform/ui/UiSystem.h"
#include "providers/ads/BuiltInAdNetwork.h"
#include "providers/consent/TcString.h"
#include "services/AdCallbacks.h"
#include "services/AdManager.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Entries come back as copies in trace order, so callers can index them or compare counts taken at
// two moments. Each entry has to carry a "k", because nlohmann::json does not define reading a
// missing key from a const object.
std::vector<nlohmann::json> OfKind(const std::vector<nlohmann::json>& trace, const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (auto& j : trace)
        if (j["k"] == kind) out.push_back(j);
    return out;
}

// The text must match in full, not as a part. The tests on "k" come first and short-circuit, so
// entries of other kinds are not asked for a level or a text they may lack.
bool LoggedError(const std::vector<nlohmann::json>& trace, const std::string& text) {
    for (auto& j : trace)
        if (j["k"] == "log" && j["level"] == "error" && j["text"] == text) return true;
    return false;
}

// The ad manager and the network alone; the test decides when videos and interstitials load.
class AdsAlone : public ::testing::Test, protected testfiles::TempDir {
protected:
    // Order matters here: the TempDir base is built first, so path is ready for the options, and
    // the listener goes in before any object exists, so whatever the objects trace from their
    // creation on is recorded.
    AdsAlone() : TempDir("ads_alone") {
        EngineOptions o;
        o.dataPath = path;
        o.audio = AudioMode::None;
        e_ = std::make_unique<Engine>(o);
        e_->trace().SetListener([this](const nlohmann::json& j) { trace.push_back(j); });
        BuiltInAdNetworkDef def;
        def.loadLatency = 0.1;
        def.interstitialCloseDelay = 0.2;
        // The video runs for 1 s but can be closed after 0.5 s. A test that wants the reward
        // therefore has to wait for rewardEarned() before it closes the ad; waiting for the close
        // button alone would end the video too early.
        def.videoLength = 1;
        def.rewardedCloseDelay = 0.5;
        network = &e_->scene().CreateObject("AdNetwork").AddComponent<BuiltInAdNetwork>(def);
        GameObject& gm = e_->scene().CreateObject("GameManager");
        // It starts inactive, so a later activeSelf() of true can be put down to
        // CountWithoutEnemies().
        offer = &e_->scene().CreateObject("WithoutEnemies");
        offer->SetActive(false);
        gm.AddComponent<GameManager>().withoutEnemies = offer;
        ads = &gm.AddComponent<AdManager>();
        // Neither this call nor the six frames after it leave an "ad_request" in the trace. Tests
        // that expect no request, or exactly one, depend on that.
        network->Init("00c0ffee1");
        RunSeconds(0.1);
    }
    void Frame() { e_->Frame(1.0 / 60); }
    // Adding 0.5 before the cut to int rounds to the nearest frame: 0.1 s gives 6 frames and 0.5 s
    // gives 30, even if the product lands just below the whole number.
    void RunSeconds(double s) {
        for (int i = 0; i < static_cast<int>(s * 60 + 0.5); ++i)
            Frame();
    }
    // The condition is checked before each frame, so one that already holds costs no time, and
    // once more at the end, so one met by the last frame still counts. It is called many times and
    // must bear that. 2000 frames are about 33 s of game time.
    bool RunUntil(const std::function<bool()>& pred, int maxFrames = 2000) {
        for (int i = 0; i < maxFrames && !pred(); ++i)
            Frame();
        return pred();
    }
    // A failed ASSERT leaves just this helper, not the test that called it; the same goes for the
    // other void helpers here unless the call is wrapped in ASSERT_NO_FATAL_FAILURE.
    void LoadInterstitial() {
        network->LoadInterstitial();
        ASSERT_TRUE(RunUntil([&] { return network->IsInterstitialReady(); }));
    }
    void LoadVideo() {
        network->LoadRewardedVideo();
        ASSERT_TRUE(RunUntil([&] { return network->IsRewardedVideoAvailable(); }));
    }
    // Waits for the close button first, then checks that the press reached it, so a covered or
    // absent button fails here and not in some later expectation. The last frame lets the game
    // react to the closing.
    void CloseAd() {
        ASSERT_TRUE(RunUntil([&] { return network->closeAvailable(); }));
        ASSERT_TRUE(e_->ui().PressControl("Ad_Close").reached);
        Frame();
    }
    // The trace is not cleared between steps, so this is a running total. To learn whether one
    // call showed an ad, compare the totals before and after it.
    int Shown(const std::string& format) const {
        int n = 0;
        for (auto& j : OfKind(trace, "ad_show"))
            n += j["format"] == format;
        return n;
    }

    std::vector<nlohmann::json> trace; // before the engine: its teardown still traces
    std::unique_ptr<Engine> e_;
    // The scene owns the objects behind these three pointers; they are good for as long as e_
    // lives.
    BuiltInAdNetwork* network = nullptr;
    AdManager* ads = nullptr;
    GameObject* offer = nullptr;
};

TEST_F(AdsAlone, InterstitialCadenceShowsAtEveryFrequencyGameOverWithOneReady) {
    struct Case {
        int freq;
        int gameOvers;
        std::vector<int> shownAt; // game overs that show one
    };
    // With a frequency of 3 the count goes 1, 2, 3, shows and returns to 0; game overs 4 to 6
    // repeat that, and the seventh leaves it at 1, hence {3, 6}. With a frequency of 1 each game
    // over shows one.
    for (const Case& c : {Case{1, 3, {1, 2, 3}}, Case{3, 7, {3, 6}}}) {
        AdManager::interFreq = c.freq;
        // The counts are read through static functions and don't belong to one AdManager object,
        // so Awake() is called by hand to start each case from zero.
        ads->Awake(); // a fresh launch's counts
        std::vector<int> shownAt;
        for (int over = 1; over <= c.gameOvers; ++over) {
            LoadInterstitial();
            // No frame runs between this total and the comparison below, so the ad has to be shown
            // within CountInter() itself to be noted for this game over.
            const int before = Shown("interstitial");
            ads->CountInter();
            if (Shown("interstitial") > before) {
                shownAt.push_back(over);
                // Without closing it, the ad would still fill the screen at the next game over.
                CloseAd();
            }
        }
        EXPECT_EQ(shownAt, c.shownAt) << "interFreq " << c.freq;
    }
}

TEST_F(AdsAlone, GameOverWithoutAReadyInterstitialAsksForOneAndShowsItAtTheNextReadyGameOver) {
    AdManager::interFreq = 3;
    ads->CountInter();
    ads->CountInter();
    EXPECT_FALSE(network->IsInterstitialReady());
    // Being due and being ready are separate: at count 3 the manager sends a request instead of
    // showing, and keeps the count so that the turn is not lost.
    ads->CountInter(); // the third: due, but nothing is ready
    EXPECT_EQ(Shown("interstitial"), 0);
    EXPECT_EQ(AdManager::currentInterCountValue(), 3) << "the count stays raised";
    EXPECT_GE(OfKind(trace, "ad_request").size(), 1u);

    // The test loads nothing itself. The interstitial that becomes ready here comes from the
    // request CountInter() made.
    ASSERT_TRUE(RunUntil([&] { return network->IsInterstitialReady(); }));
    // Four is not a multiple of three, so this holds the rule to "at least the frequency"; a plain
    // remainder test would put the ad off until count 6.
    ads->CountInter(); // count 4, one ready: shown
    EXPECT_EQ(Shown("interstitial"), 1);
    EXPECT_EQ(AdManager::currentInterCountValue(), 0);
}

TEST_F(AdsAlone, ZeroFrequenciesRaiseToTheCallerAndCountNothing) {
    // Both frequencies are static and can outlive a test, which is why the tests on this fixture
    // that count something set the one they use first.
    AdManager::interFreq = 0;
    AdManager::withoutEnemiesFreq = 0;
    // With both ads loaded, nothing but the zero frequency can be what holds back the interstitial
    // and the offer.
    LoadInterstitial();
    LoadVideo();
    // Written out as try and catch because the message is checked too; EXPECT_THROW, used for the
    // second counter, looks at the type alone.
    try {
        ads->CountInter();
        ADD_FAILURE() << "no error raised";
    } catch (const std::invalid_argument& ex) {
        EXPECT_STREQ(ex.what(), "interFreq value set to Zero on CountInter()");
    }
    EXPECT_THROW(ads->CountWithoutEnemies(), std::invalid_argument);
    // Zero here means the error is raised before the counter is touched, so a bad setting does not
    // leave a half-counted game over behind.
    EXPECT_EQ(AdManager::currentInterCountValue(), 0);
    EXPECT_EQ(AdManager::currentWithoutEnemiesCountValue(), 0);
    EXPECT_EQ(Shown("interstitial"), 0);
    EXPECT_FALSE(offer->activeSelf());
}

TEST_F(AdsAlone, WithoutEnemiesOfferWaitsForAReadyVideoPastItsFrequency) {
    AdManager::withoutEnemiesFreq = 2;
    ads->CountWithoutEnemies(); // 1st start
    ads->CountWithoutEnemies(); // 2nd: due, no video
    EXPECT_FALSE(offer->activeSelf());
    EXPECT_EQ(AdManager::currentWithoutEnemiesCountValue(), 2);
    // This differs from CountInter(), which does send a request when it is due and finds nothing
    // ready.
    EXPECT_TRUE(OfKind(trace, "ad_request").empty()) << "counting a start asks for no video";

    LoadVideo();
    // The count reaches 3 against a frequency of 2. The two earlier starts were kept, so the offer
    // opens at the first start with a video and the count then returns to 0.
    ads->CountWithoutEnemies(); // 3rd, with a video
    EXPECT_TRUE(offer->activeSelf());
    EXPECT_EQ(AdManager::currentWithoutEnemiesCountValue(), 0);
}

TEST_F(AdsAlone, PenaltyVideoPaysNothingAndAsksForTheNextOne) {
    e_->scene().CreateObject("AdCallbacks").AddComponent<AdCallbacks>("00c0ffee1"); // the rewarded handler
    LoadVideo();
    ads->PlayRewardedAd("Penalty");
    ASSERT_TRUE(network->fullScreenShowing());
    // The reward must be earned before the ad is closed, otherwise no "ad_reward_paid" would
    // follow and the check on the caller would have nothing to read.
    ASSERT_TRUE(RunUntil([&] { return network->rewardEarned(); }));
    // Taken after the reward and before the close, so that a higher total later shows the request
    // was caused by the closing.
    const size_t requestsBefore = OfKind(trace, "ad_request").size();
    CloseAd();
    Frame();
    const auto paid = OfKind(trace, "ad_reward_paid");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["caller"], "Penalty");
    EXPECT_FALSE(offer->activeSelf());
    // This small scene has no ItemModel, so a penalty handled like a paying caller would have
    // nothing to pay into.
    EXPECT_FALSE(ItemModel::Instance()) << "no item model is touched";
    EXPECT_GT(OfKind(trace, "ad_request").size(), requestsBefore);
}

TEST_F(AdsAlone, RewardedPressWithoutAVideoAsksForOneAndShowsNothing) {
    ads->PlayRewardedAd("Revive");
    EXPECT_FALSE(network->fullScreenShowing());
    EXPECT_EQ(OfKind(trace, "ad_request").size(), 1u);
    // Thirty frames outlast the 0.1 s load, so the check below also covers the time after the
    // requested video has arrived.
    RunSeconds(0.5);
    EXPECT_TRUE(OfKind(trace, "ad_reward_paid").empty());
}

// The whole game with short ads, past the consent dialogue.
class AdGame : public ::testing::Test, protected testfiles::TempDir {
protected:
    AdGame() : TempDir("ad_game") {}
    // Launching is kept out of the constructor so that a test can pass its own settings, and
    // because ASSERT macros return from the function and cannot be used in a constructor.
    void Launch(const std::map<std::string, std::string>& sets = {}) {
        testgame::TestGameDef def = testgame::TestGame::At(path);
        def.settings = {{"ads.load_latency", "0.1"},
                        {"ads.video_length", "1.5"},
                        {"ads.rewarded_close_delay", "0.5"},
                        {"ads.interstitial_close_delay", "0.3"}};
        // Applied after the defaults so that a test's value wins: {"ads.video_length", "20"}
        // replaces the 1.5 above and leaves the other three as they are.
        for (auto& [k, v] : sets)
            def.settings[k] = v;
        game_ = std::make_unique<testgame::TestGame>(def);
        ASSERT_NO_FATAL_FAILURE(game_->AcceptConsentToMenu());
        // The cast gives null when the current network is of another type; the assertion below
        // stops there before a test can use the pointer.
        network = dynamic_cast<BuiltInAdNetwork*>(AdSdk::Current());
        ASSERT_NE(network, nullptr);
    }

    Engine& e() { return game_->e(); }
    const std::vector<nlohmann::json>& trace() const { return game_->trace; }
    void Frame() { game_->Frame(); }
    bool RunUntil(const std::function<bool()>& pred, int maxFrames = 4000) {
        return game_->RunUntil(pred, maxFrames);
    }
    bool Pressable(const char* name) { return game_->Pressable(name); }
    bool Visible(const char* name) { return game_->Visible(name); }
    void Press(const char* name) { game_->Press(name); }
    // Starts a run and lets it reach its ascent, declining any without-enemies offer.
    void StartRun() {
        Press("Button_Start");
        // The condition also acts: on each pass it presses away the manual or the without-enemies
        // offer if one is up, since either can appear on the way to the ascent. PlayerEngine is
        // checked for null because there may be none yet while the run is being set up.
        ASSERT_TRUE(RunUntil([&] {
            if (Pressable("Button_CloseManual")) e().ui().PressControl("Button_CloseManual");
            if (Pressable("Button_WithoutEnemiesDecline"))
                e().ui().PressControl("Button_WithoutEnemiesDecline");
            return PlayerEngine::Instance() && PlayerEngine::Instance()->fixedRisingStateActive;
        }));
    }
    // An ad must already be on screen. Both conditions are needed: with the default settings the
    // close button comes at 0.5 s and the reward at 1.5 s, and a longer close delay would turn
    // that order round.
    void WatchToEnd() {
        ASSERT_TRUE(network->fullScreenShowing());
        ASSERT_TRUE(RunUntil([&] { return network->rewardEarned() && network->closeAvailable(); }));
        Press("Ad_Close");
        Frame();
    }
    // Saving puts a new object in place of the old one, so a kept pointer still reads the earlier
    // values, and comparing two pointers tells whether a save has happened since.
    std::shared_ptr<const CloudSaveData> Record() const { return CloudSaveSystem::cloudSaveData; }
    // A spiky ball right in the pinata's way.
    void ObstacleAhead() {
        GameObject& p = PlayerEngine::Instance()->gameObject();
        const Vector3 at = p.transform().position();
        // Placed 0.6 above the player, in the path of the rise, so the run ends by a hit and leads
        // to the revive offer. EndAscend() is what the helpers below use to end a run without one.
        e().scene().Instantiate(ItemModel::Instance()->obstacle, Vector3{at.x, at.y + 0.6f, 0});
    }
    bool UntilGameOver() {
        return RunUntil([&] { return Visible("GameOver"); });
    }
    // A run cut short, up to the game over's triple offer once the banking has been saved.
    // Only a run that earned something is offered the triple.
    void ToTripleOffer() {
        StartRun();
        // Set before the ascent is ended, so there is an amount to bank and to triple.
        CurrencyModel::Instance()->SetProtectedDuringCurrency(120);
        PlayerEngine::Instance()->EndAscend();
        ASSERT_TRUE(UntilGameOver());
        // Waiting for the transaction as well means a Record() taken next already holds the banked
        // run, and later differences come from the triple alone.
        ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Triple") && !CloudSaveSystem::inTransaction; }));
    }
    // A run cut short, its offers left to run out, back to the menu; closes the interstitial it expects.
    void RunWithoutOffers(bool interstitialDue) {
        StartRun();
        PlayerEngine::Instance()->EndAscend();
        ASSERT_TRUE(UntilGameOver());
        Frame();
        // Compared in both directions: an interstitial that comes too early fails the run just as
        // a missing one does.
        EXPECT_EQ(network->fullScreenShowing(), interstitialDue);
        if (interstitialDue) {
            // The ad covers the game, so it has to go before the menu button can be pressed.
            ASSERT_TRUE(RunUntil([&] { return network->closeAvailable(); }));
            Press("Ad_Close");
        }
        ASSERT_TRUE(
            RunUntil([&] { return Pressable("Button_BackToMenu") && !CloudSaveSystem::inTransaction; }));
        // Ends in the menu, where the next StartRun() finds its start button.
        Press("Button_BackToMenu");
    }

    std::unique_ptr<testgame::TestGame> game_;
    BuiltInAdNetwork* network = nullptr;
};

TEST_F(AdGame, WatchedTripleIsPaidOnceAndCountsOneVideo) {
    Launch();
    ASSERT_NO_FATAL_FAILURE(ToTripleOffer());
    const auto before = Record();
    const int64_t earned = CurrencyModel::Instance()->ProtectedDuringCurrency();
    Press("Button_Triple");
    WatchToEnd();
    // A new record and no open transaction together mean the payment has been saved; either one
    // alone could be true too early.
    ASSERT_TRUE(RunUntil([&] { return Record() != before && !CloudSaveSystem::inTransaction; }));

    EXPECT_EQ(Record()->RvCount, before->RvCount + 1);
    // The run was banked once before the snapshot, so the triple adds two more shares: with 120
    // earned, 240 come on top and the run has brought 360 altogether.
    EXPECT_EQ(Record()->TotalCurrency, before->TotalCurrency + 2 * earned);
    EXPECT_TRUE(Visible("Info_Tripled"));
    EXPECT_EQ(OfKind(trace(), "ad_reward_paid").size(), 1u);
    // The SDK reported it in the order a watched video does.
    std::vector<std::string> order;
    for (auto& j : trace())
        if (j["k"] == "log") {
            const std::string t = j["text"];
            // rfind with position 0 is a test for the start of the text, so whatever the log adds
            // after the callback's name does not matter.
            for (const char* cb : {"RewardedVideoOnAdOpenedEvent", "RewardedVideoOnAdRewardedEvent",
                                   "RewardedVideoOnAdClosedEvent"})
                if (t.rfind(std::string("AdCallbacks: ") + cb, 0) == 0) order.push_back(cb);
        }
    EXPECT_EQ(order,
              (std::vector<std::string>{"RewardedVideoOnAdOpenedEvent", "RewardedVideoOnAdRewardedEvent",
                                        "RewardedVideoOnAdClosedEvent"}));
}

TEST_F(AdGame, CallerInTheWrongCaseLogsTheParseErrorPlaysAndPaysTheCallerStoredBefore) {
    Launch();
    ASSERT_NO_FATAL_FAILURE(ToTripleOffer());
    const auto before = Record();

    // Called directly, since the button sends the properly spelled caller. The failed parse stops
    // neither the video nor its placement text; it just leaves the stored caller as it was.
    AdManager::Instance()->PlayRewardedAd("triple");
    EXPECT_TRUE(LoggedError(trace(), "Parse: Can't convert triple to enum, please check the spell."));
    const auto shows = OfKind(trace(), "ad_show");
    ASSERT_FALSE(shows.empty());
    EXPECT_EQ(shows.back()["placement"], "triple");
    WatchToEnd();
    Frame();

    const auto paid = OfKind(trace(), "ad_reward_paid");
    ASSERT_EQ(paid.size(), 1u);
    EXPECT_EQ(paid[0]["caller"], "Revive") << "nothing was ever stored: the first caller";
    EXPECT_FALSE(Visible("Info_Tripled")) << "the triple is not paid";
    EXPECT_EQ(Record()->RvCount, before->RvCount) << "a revive with no revive offer open is not paid";
}

TEST_F(AdGame, ReviveWatchedToItsEndResumesTheRiseAndCountsOneVideo) {
    Launch();
    StartRun();
    // Taken once the run is under way and before the hit, so the one video counted below can come
    // from nothing but the revive.
    const auto before = Record();
    ObstacleAhead();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Revive"); }));
    Press("Button_Revive");
    WatchToEnd();
    ASSERT_TRUE(RunUntil(
        [&] { return PlayerEngine::Instance()->fixedRisingStateActive && !CloudSaveSystem::inTransaction; }));
    EXPECT_FALSE(Visible("Revive"));
    EXPECT_EQ(Record()->RvCount, before->RvCount + 1);
}

TEST_F(AdGame, VideoClosedEarlyPaysNothingAndTheOfferRunsOut) {
    // With 20 s of video and a close button after 0.5 s, the ad can be left long before any reward
    // is earned.
    Launch({{"ads.video_length", "20"}, {"ads.rewarded_close_delay", "0.5"}});
    StartRun();
    const auto before = Record();
    ObstacleAhead();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Revive"); }));
    Press("Button_Revive");
    ASSERT_TRUE(RunUntil([&] { return network->closeAvailable(); }));
    EXPECT_FALSE(network->rewardEarned());
    const size_t requests = OfKind(trace(), "ad_request").size();
    Press("Ad_Close");
    Frame();
    EXPECT_TRUE(OfKind(trace(), "ad_reward_paid").empty());
    EXPECT_GT(OfKind(trace(), "ad_request").size(), requests) << "the next video is asked for";
    EXPECT_TRUE(Visible("Revive")) << "the offer stays until its countdown ends";
    ASSERT_TRUE(UntilGameOver());
    // RvCount is compared and not the record pointer, because the game over may save the run's
    // currency and so replace the record without a video being counted.
    EXPECT_EQ(Record()->RvCount, before->RvCount);
}

TEST_F(AdGame, FullScreenAdHoldsTheGameWhileItShows) {
    Launch({{"ads.video_length", "3"}});
    StartRun();
    ObstacleAhead();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Revive"); }));
    // Read with no frame between it and the press, so any later difference would have to come from
    // time passing behind the ad.
    const float fill = GameManager::Instance()->reviveFillBar->fillAmount;
    Press("Button_Revive");
    // At sixty frames a second this is 2 s, still inside the 3 s video, so the ad is up when the
    // checks are made.
    for (int i = 0; i < 120; ++i)
        Frame();
    EXPECT_TRUE(e().paused());
    EXPECT_FLOAT_EQ(GameManager::Instance()->reviveFillBar->fillAmount, fill) << "the countdown stands still";
    EXPECT_FALSE(Pressable("Button_Revive")) << "the ad covers the game";
}

TEST_F(AdGame, BannerThatFailsToLoadIsAskedForAgainAtOnce) {
    Launch({{"ads.fail_load", "banner"}});
    // The result is not checked here; the size assertion below fails if the two failures don't
    // arrive.
    RunUntil([&] { return OfKind(trace(), "ad_load_failed").size() >= 2; });
    std::vector<nlohmann::json> banner;
    for (auto& j : trace())
        if ((j["k"] == "ad_load_failed" || j["k"] == "ad_request") && j["format"] == "banner")
            banner.push_back(j);
    ASSERT_GE(banner.size(), 4u);
    // Entry 0 is the first request; after it come pairs of failure and new request. Stopping at i
    // + 1 < size leaves out a last failure whose request is not in the list: with four entries
    // just the pair 1 and 2 is checked.
    for (size_t i = 1; i + 1 < banner.size(); i += 2) {
        EXPECT_EQ(banner[i]["k"], "ad_load_failed");
        EXPECT_EQ(banner[i + 1]["k"], "ad_request");
        EXPECT_EQ(banner[i + 1]["f"], banner[i]["f"]) << "asked again in the frame the failure arrived";
    }
    EXPECT_FALSE(Visible("Ad_Banner"));
}

TEST_F(AdGame, InterstitialShowsAtTheConfiguredGameOver) {
    Launch();
    // The third run below is due because of this value, so a changed configuration fails here with
    // a clear reason.
    ASSERT_EQ(AdManager::interFreq, 3) << "the built-in configuration's cadence";
    for (int run = 1; run <= 3; ++run)
        ASSERT_NO_FATAL_FAILURE(RunWithoutOffers(run == 3)) << "game over " << run;
}

TEST_F(AdGame, FirstLaunchSessionWithConsentARevivedRunATripleAndTheThirdGameOversInterstitial) {
    Launch(); // a fresh install: the consent dialogue answered with "accept all"
    // The consent text has to be in the preferences before it can be read and decoded.
    ASSERT_TRUE(RunUntil([&] { return e().prefs().HasKey("IABTCF_TCString"); }));
    const std::string stored = e().prefs().GetString("IABTCF_TCString");
    ASSERT_TRUE(TcString::Decode(stored).has_value());
    const auto start = Record();

    // Run 1: a spiky ball, the revive watched to its end, then the triple.
    StartRun();
    ObstacleAhead();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Revive"); }));
    Press("Button_Revive");
    WatchToEnd();
    ASSERT_TRUE(RunUntil(
        [&] { return PlayerEngine::Instance() && PlayerEngine::Instance()->fixedRisingStateActive; }));
    ASSERT_TRUE(UntilGameOver());
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Triple") && !CloudSaveSystem::inTransaction; }));
    Press("Button_Triple");
    WatchToEnd();
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_BackToMenu") && !CloudSaveSystem::inTransaction; }));
    EXPECT_TRUE(Visible("Info_Tripled"));
    Press("Button_BackToMenu");

    // Runs 2 and 3 end without offers taken; the third game over brings the interstitial.
    for (int run = 2; run <= 3; ++run)
        ASSERT_NO_FATAL_FAILURE(RunWithoutOffers(run == 3)) << "game over " << run;

    EXPECT_EQ(Record()->RvCount, start->RvCount + 2) << "one revive and one triple";
    std::vector<std::string> paid;
    // The order is checked along with the callers: the revive is paid during the run, the triple
    // after it.
    for (auto& j : OfKind(trace(), "ad_reward_paid"))
        paid.push_back(j["caller"]);
    EXPECT_EQ(paid, (std::vector<std::string>{"Revive", "Triple"}));
    int interstitials = 0;
    for (auto& j : OfKind(trace(), "ad_close"))
        interstitials += j["format"] == "interstitial";
    EXPECT_EQ(interstitials, 1);
    EXPECT_TRUE(Visible("Ad_Banner")) << "the banner stays up";
}

TEST_F(AdGame, MalformedAppKeyKeepsTheAdsOffAndTheGamePlayable) {
    Launch({{"ads.app_key", "5E1F0C9A3"}});
    // Gives a late start or a late request time to show up before the checks that there was none.
    for (int i = 0; i < 120; ++i)
        Frame();
    EXPECT_FALSE(network->initialized());
    EXPECT_FALSE(AdManager::Instance()->IsRewardedReady());
    EXPECT_EQ(OfKind(trace(), "ad_init_refused").size(), 1u);
    EXPECT_TRUE(OfKind(trace(), "ad_request").empty());
    StartRun();
    // The run is ended without setting an amount first, as no triple is expected; what matters is
    // that the way back to the menu still opens.
    PlayerEngine::Instance()->EndAscend();
    ASSERT_TRUE(UntilGameOver());
    EXPECT_TRUE(RunUntil([&] { return Pressable("Button_BackToMenu"); }))
        << "no triple offer without a video";
}

} // namespace
