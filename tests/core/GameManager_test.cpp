/*
 * Walks the game's screen flow from the start press through the manual, the revive offer and the
 * game over to the triple offer, and checks which screens show, which sounds play and what is
 * saved. The Flow fixture gives a real GameManager plain objects as screens, and TestAds takes the
 * place of the ad manager, so a test decides when a video is ready and when a reward arrives. Much
 * of the flow runs in routines that wait for time or for a dialog to close, so tests make a call,
 * advance frames or seconds, then look. Some waits follow the game clock and others real time,
 * which tests separate by changing the time scale.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DefaultConfig.h"
#include "backend/CloudSaveSystem.h"
#include "backend/LocalSaveSystem.h"
#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/PlayerEngine.h"
#include "core/SoundManager.h"
#include "core/UIManager.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "providers/backend/EmbeddedBackend.h"
#include "services/AdManager.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWorld.h"

using namespace engine;

namespace {

// Stands in for the ad network: a video is ready when told, and counts can fail as a zero frequency does.
class TestAds : public AdManager {
public:
    bool videoReady = false;
    bool withoutEnemiesDue = false;
    bool interCountFails = false;
    bool withoutEnemiesCountFails = false;
    int interCounts = 0;
    bool backToMenuShownAtCount = false;

    bool IsRewardedReady() const override { return videoReady; }
    void CountInter() override {
        ++interCounts;
        // Notes the button's state at the moment of the count, which is the only way to tell
        // afterwards whether the count came before the button was shown. The manager and this
        // button must exist by then.
        backToMenuShownAtCount = GameManager::Instance()->button_BackToMenu->activeSelf();
        if (interCountFails) throw std::invalid_argument("interFreq value set to Zero on CountInter()");
    }
    void CountWithoutEnemies() override {
        // Throwing comes first, so a failing count never puts up the offer, even when one is due.
        if (withoutEnemiesCountFails)
            throw std::invalid_argument("withoutEnemiesFreq value set to Zero on CountWithoutEnemies()");
        if (withoutEnemiesDue) GameManager::Instance()->ShowHideWithoutEnemies(true);
    }
    // What the network's "rewarded" report leads to, between frames.
    void DeliverReward(Callers caller) {
        // The calls go straight into the manager without asking whether an offer is still open.
        // Late and repeated rewards can be tested because of that: turning them down is left to
        // the manager.
        if (caller == Callers::Triple) GameManager::Instance()->GameOverTriple();
        if (caller == Callers::Revive) GameManager::Instance()->RevivePlayer();
        if (caller == Callers::WithoutEnemies) GameManager::Instance()->ShowHideWithoutEnemies(false);
    }
};

struct FixtureOptions {
    bool cloud = false; // a real record store, so revives and triples reach the cloud record
};

// The flow's screens as plain objects, the managers it talks to, and a pinata to steer.
class Flow : public testworld::TestWorld {
public:
    // The backend has to be in place before the scene is built, and the cloud component must exist
    // before it is started. Without the cloud, a plain record with length level 50 and size level
    // 5 is enough.
    explicit Flow(FixtureOptions fo = {}) : TestWorld("game_manager") {
        if (fo.cloud) InstallBackend(DocValue::parse(app::DefaultConfigText()));
        Build(fo);
        if (fo.cloud)
            StartCloud(*cloud, "flow-player");
        else
            SetRecord(50, 5);
    }

    std::vector<nlohmann::json> Transactions() const { return OfKind("transaction"); }
    // The menu can be visible and still refuse touches, so this looks at the raycaster and not at
    // whether the menu is active.
    bool MenuTouchable() const { return gm->menu->GetComponent<GraphicRaycaster>()->enabled(); }
    static bool On(GameObject* o) { return o->activeSelf(); }

    // The pinata between the descent and the game over, as the contact handler leaves it at an obstacle.
    void HitObstacle() {
        // Cleared before the offer, so a flag found true later can only have been set by a granted
        // revive.
        player->fixedRisingStateActive = false;
        gm->OfferRevive();
    }
    // A run that has ended, from the frame the twitch finished.
    void EndRun() { (void)gm->StartRoutine(gm->SessionEndProcedure()); }
    // A run that earned `earned`; only a run that earned something is offered the triple.
    void ToGameOver(int32_t earned = 0) {
        gm->OnStartGamePressed();
        // The manual comes up on a first run and would hold the descent back. On later runs it
        // stays hidden, and hiding it again would add a click to the sounds.
        if (gm->manual->activeSelf()) gm->ShowHideManual(false);
        Frame();
        // Has to come after the start press, which resets the earnings to zero, and before the run
        // ends, because the ending decides from this amount whether to offer the triple.
        CurrencyModel::Instance()->SetProtectedDuringCurrency(earned);
        EndRun();
        // The ending is a routine; two frames carry it to the point where the game over screen and
        // its buttons are set.
        RunFrames(2);
    }

    GameManager* gm = nullptr;
    TestAds* ads = nullptr;
    PlayerEngine* player = nullptr;
    CloudSaveSystem* cloud = nullptr;

private:
    void Build(const FixtureOptions& fo) {
        Scene& s = e().scene();
        Scene::BuildBatch batch(s);
        // Makes one screen object, hidden and without a parent unless told otherwise, and returns
        // its address for the manager's fields.
        auto screen = [&](const char* name, bool active = false, GameObject* parent = nullptr) {
            GameObject& o = s.CreateObject(name, parent);
            o.SetActive(active);
            return &o;
        };
        GameObject* menu = screen("Menu", true);
        menu->AddComponent<Canvas>();
        menu->AddComponent<GraphicRaycaster>();
        GameObject* revive = screen("Revive");
        GameObject* gameOver = screen("GameOver");

        GameObject& managers = s.CreateObject("GameManager");
        gm = &managers.AddComponent<GameManager>();
        managers.AddComponent<UIManager>();
        managers.AddComponent<SoundManager>();
        managers.AddComponent<CurrencyModel>();
        managers.AddComponent<CapacityModel>();
        ads = &managers.AddComponent<TestAds>();

        // The manager reaches its screens through these pointers, so a screen added to the flow
        // has to be wired here too before a test passes through it.
        gm->connection = screen("Connection", true);
        gm->menu = menu;
        gm->dataMismatch = screen("DataMismatch");
        gm->error = screen("Error");
        gm->settings = screen("Settings");
        gm->manual = screen("Manual");
        gm->button_CloseManual = screen("Button_CloseManual", false, gm->manual);
        gm->withoutEnemies = screen("WithoutEnemies");
        gm->gameplay = screen("Gameplay");
        gm->gameplayBackground = screen("GameplayBackground");
        gm->revive = revive;
        gm->button_Revive = screen("Button_Revive", true, revive);
        gm->gameOver = gameOver;
        gm->button_Triple = screen("Button_Triple", false, gameOver);
        gm->button_BackToMenu = screen("Button_BackToMenu", false, gameOver);
        gm->info_YouEarned = screen("Info_YouEarned", false, gameOver);
        gm->info_Tripled = screen("Info_Tripled", false, gameOver);
        gm->requestUserToUpdateApplication = screen("RequestUserToUpdateApplication");
        // The colours have no alpha given, and the blink tests expect full opacity as the resting
        // state. The red of 0.2 in the triple bar is checked later to show that blinking leaves
        // the colour itself alone.
        gm->reviveFillBar =
            &s.CreateObject("ReviveFillBar", revive).AddComponent<Image>(Color(1, 0.2f, 0.1f));
        gm->tripleFillBar =
            &s.CreateObject("TripleFillBar", gm->button_Triple).AddComponent<Image>(Color(0.2f, 1, 0.1f));

        player = &s.CreateObject("Pinata").AddComponent<PlayerEngine>();
        if (fo.cloud) cloud = &s.CreateObject("SystemMaster").AddComponent<CloudSaveSystem>();
    }
};

bool SettingsShowTutorial() {
    // Loads the settings again on every call, so it reports what was saved and not something the
    // test remembered.
    return LocalSaveSystem::Load().showTutorial;
}

} // namespace

// --- the start of a run -------------------------------------------------------------------------

TEST(GameManagerRun, FirstRunShowsTheManualAndHoldsItsCloseButtonBackForTwoAndAHalfRealSeconds) {
    Flow f;
    f.gm->OnStartGamePressed();
    // Quitting now must never show the manual again.
    EXPECT_FALSE(SettingsShowTutorial());
    EXPECT_TRUE(Flow::On(f.gm->manual));
    EXPECT_FALSE(Flow::On(f.gm->button_CloseManual));
    EXPECT_FALSE(Flow::On(f.gm->menu));
    EXPECT_TRUE(Flow::On(f.gm->gameplayBackground));
    EXPECT_FALSE(f.MenuTouchable());
    EXPECT_EQ(f.Sounds("Click"), 1);

    // Real time: a frozen game clock does not hold the button back any longer.
    f.e().clock().SetTimeScale(0);
    // The two waits close in on 2.5 seconds from both sides: hidden at 2.4, shown at 2.6. With the
    // game clock stopped, a wait on game time would never end.
    f.RunSeconds(2.4);
    EXPECT_FALSE(Flow::On(f.gm->button_CloseManual));
    f.RunSeconds(0.2);
    EXPECT_TRUE(Flow::On(f.gm->button_CloseManual));
    f.e().clock().SetTimeScale(1);

    f.RunSeconds(3);
    EXPECT_EQ(f.Sounds("StartGame"), 0) << "the descent waits for the manual";
    // Hiding the manual releases the waiting start routine, which needs the following frame to
    // notice it and begin the descent.
    f.gm->ShowHideManual(false);
    f.Frame();
    EXPECT_EQ(f.Sounds("StartGame"), 1);
    const nlohmann::json& start = *f.LastSound();
    EXPECT_EQ(start["rnd"], 1);
    EXPECT_FLOAT_EQ(start["volume"].get<float>(), 0.7f);
    EXPECT_FLOAT_EQ(start["pitch"].get<float>(), 1.3f);
}

TEST(GameManagerRun, LaterRunsSkipTheManualAndDescendAtOnce) {
    Flow f;
    // A complete first run, which shows and closes the manual and so leaves the saved setting that
    // the second start relies on.
    f.ToGameOver();
    f.gm->OnBackToMenu();
    EXPECT_TRUE(Flow::On(f.gm->menu));
    EXPECT_TRUE(f.MenuTouchable());

    // The first run has already played this sound, so the check is for one more. No frame runs
    // after the press, which means the descent begins within the call itself.
    const int starts = f.Sounds("StartGame");
    f.gm->OnStartGamePressed();
    EXPECT_FALSE(Flow::On(f.gm->manual));
    EXPECT_TRUE(Flow::On(f.gm->menu)) << "the menu stays up, untouchable, until the descent takes over";
    EXPECT_FALSE(f.MenuTouchable());
    EXPECT_EQ(f.Sounds("StartGame"), starts + 1);
}

TEST(GameManagerRun, ASettingsFileHoldingSomethingElseStillStartsTheRun) {
    Flow f;
    // Written after the fixture is built and before the press, which is when the settings are
    // read.
    testfiles::WriteRaw(LocalSaveSystem::GetPath(), "not a settings record");
    f.gm->OnStartGamePressed();
    EXPECT_TRUE(Flow::On(f.gm->manual)) << "read as a fresh install";
    f.gm->ShowHideManual(false);
    f.Frame();
    EXPECT_EQ(f.Sounds("StartGame"), 1);
    // The press has also replaced the unreadable content with a proper record, so the next start
    // would skip the manual.
    EXPECT_FALSE(SettingsShowTutorial());
}

TEST(GameManagerRun, StartPressResetsTheRunsEarningsAndCapacity) {
    Flow f;
    // Leftovers of an earlier run: some earnings and no capacity. The expected capacity of 5 is
    // the size level in the fixture's record.
    CurrencyModel::Instance()->SetProtectedDuringCurrency(480);
    CapacityModel::Instance()->remainingCapacity = 0;
    f.gm->OnStartGamePressed();
    EXPECT_EQ(CurrencyModel::Instance()->ProtectedDuringCurrency(), 0);
    EXPECT_EQ(CapacityModel::Instance()->remainingCapacity, 5);
}

TEST(GameManagerRun, ADueWithoutEnemiesOfferHoldsTheDescentUntilItIsHidden) {
    Flow f;
    // The manual is marked as seen beforehand, so the offer is the one thing that can hold the
    // descent back here.
    LocalSaveData seen;
    seen.showTutorial = false;
    LocalSaveSystem::Save(seen);
    f.ads->withoutEnemiesDue = true;
    f.gm->OnStartGamePressed();
    EXPECT_TRUE(Flow::On(f.gm->withoutEnemies));
    EXPECT_EQ(f.Sounds("RushRV"), 1);
    f.RunSeconds(2);
    EXPECT_EQ(f.Sounds("StartGame"), 0);
    // This reward hides the offer, and the start routine goes on in the next frame.
    f.ads->DeliverReward(AdManager::Callers::WithoutEnemies);
    f.Frame();
    EXPECT_EQ(f.Sounds("StartGame"), 1);
}

namespace {
// The flag picks which of the two counts throws: true for the interstitial count, false for the
// one behind the offer without enemies.
struct FailingCount {
    const char* name;
    bool inter;
};
using casename::PrintTo;
} // namespace

class GameManagerFailingCount : public ::testing::TestWithParam<FailingCount> {};

TEST_P(GameManagerFailingCount, IsLoggedAndTheRunGoesOnPastIt) {
    Flow f;
    f.ads->interCountFails = GetParam().inter;
    f.ads->withoutEnemiesCountFails = !GetParam().inter;
    // Goes through both counts on the way from the start press to the game over, so one path
    // serves both cases.
    f.ToGameOver();
    EXPECT_EQ(f.Sounds("StartGame"), 1);
    EXPECT_TRUE(Flow::On(f.gm->button_BackToMenu));
    // The message must be in the log while the engine's own error count stays at zero. Together
    // with the start sound and the back button, this shows that the exception did not cut the flow
    // short.
    EXPECT_TRUE(f.LoggedError(GetParam().inter ? "interFreq value set to Zero" : "withoutEnemiesFreq"));
    EXPECT_EQ(f.e().errorCount(), 0);
}

// GoogleTest needs the names made for the cases to be unique and built from letters, digits and
// underscores, so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Counts, GameManagerFailingCount,
                         ::testing::Values(FailingCount{"Interstitial", true},
                                           FailingCount{"WithoutEnemies", false}),
                         casename::ByName{});

// --- dialogs ------------------------------------------------------------------------------------

namespace {
// Pointers to members let one test body cover every dialog: one names the method to call, the
// other the field holding the screen it should change.
struct ToggleCase {
    const char* name;
    void (GameManager::*toggle)(bool);
    GameObject* GameManager::*dialog;
    bool status;
    const char* sound; // null: silent
};
} // namespace

class GameManagerDialog : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(GameManagerDialog, PlaysItsSoundSetsTheDialogAndBlocksTheMenuWhileUp) {
    const ToggleCase& c = GetParam();
    Flow f;
    (f.gm->*(c.toggle))(!c.status);
    // The call before this put the dialog in the opposite state, so the next one has a real change
    // to make. Clearing the trace drops the first call's sound, which would otherwise be taken for
    // the sound under test.
    f.trace.clear();
    (f.gm->*(c.toggle))(c.status);
    GameObject* dialog = f.gm->*(c.dialog);
    EXPECT_EQ(dialog->activeSelf(), c.status);
    EXPECT_EQ(f.MenuTouchable(), !c.status);
    const nlohmann::json* sound = f.LastSound();
    if (!c.sound) {
        // A silent toggle leaves no sound at all in the cleared trace, so the pointer is null and
        // there are no fields to compare.
        EXPECT_EQ(sound, nullptr);
        return;
    }
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ((*sound)["key"], c.sound);
    EXPECT_EQ((*sound)["rnd"], 1);
    EXPECT_FLOAT_EQ((*sound)["volume"].get<float>(), 0.7f);
    EXPECT_EQ((*sound)["loop"], false);
    EXPECT_FLOAT_EQ((*sound)["pitch"].get<float>(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Toggles, GameManagerDialog,
    ::testing::Values(
        ToggleCase{"ErrorShown", &GameManager::ShowHideError, &GameManager::error, true, "Error"},
        ToggleCase{"ErrorHidden", &GameManager::ShowHideError, &GameManager::error, false, "Click"},
        ToggleCase{"SettingsShown", &GameManager::ShowHideSettings, &GameManager::settings, true, "Click"},
        ToggleCase{"ManualHidden", &GameManager::ShowHideManual, &GameManager::manual, false, "Click"},
        ToggleCase{"WithoutEnemiesShown", &GameManager::ShowHideWithoutEnemies, &GameManager::withoutEnemies,
                   true, "RushRV"},
        ToggleCase{"WithoutEnemiesHidden", &GameManager::ShowHideWithoutEnemies, &GameManager::withoutEnemies,
                   false, nullptr},
        ToggleCase{"DataMismatchShown", &GameManager::ShowHideDataMismatch, &GameManager::dataMismatch, true,
                   nullptr}),
    casename::ByName{});

TEST(GameManagerDialogs, ManualOpenedFromTheMenuCanBeClosedAtOnce) {
    Flow f;
    // Opened this way the close button is there without a single frame passing, unlike in the
    // first run, where it is held back.
    f.gm->ShowHideManual(true);
    EXPECT_TRUE(Flow::On(f.gm->button_CloseManual));
}

// --- game over and the triple offer -------------------------------------------------------------

TEST(GameManagerGameOver, WithoutAReadyVideoOnlyBackToMenuShowsAfterTheInterstitialCount) {
    Flow f;
    f.ToGameOver();
    EXPECT_TRUE(Flow::On(f.gm->gameOver));
    EXPECT_FALSE(Flow::On(f.gm->gameplay));
    EXPECT_FALSE(Flow::On(f.gm->gameplayBackground));
    EXPECT_EQ(f.ads->interCounts, 1);
    // False means the button was still hidden when the count ran, so the count came first.
    EXPECT_FALSE(f.ads->backToMenuShownAtCount);
    EXPECT_TRUE(Flow::On(f.gm->button_BackToMenu));
    EXPECT_FALSE(Flow::On(f.gm->button_Triple));
    EXPECT_TRUE(Flow::On(f.gm->info_YouEarned));
    EXPECT_FALSE(Flow::On(f.gm->info_Tripled));
}

TEST(GameManagerGameOver, ARunThatEarnedNothingIsNotOfferedTheTripleWithAVideoReady) {
    Flow f;
    f.ads->videoReady = true;
    f.ToGameOver(0);
    EXPECT_TRUE(Flow::On(f.gm->button_BackToMenu));
    EXPECT_FALSE(Flow::On(f.gm->button_Triple));
    // Longer than a whole offer, which is four seconds of countdown and one of grace, so a
    // countdown started by mistake would have reached its sound at the halfway point.
    f.RunSeconds(6);
    EXPECT_EQ(f.Sounds("RushRV"), 0) << "no countdown runs";
}

TEST(GameManagerGameOver, UntakenTripleCountsDownOnGameTimeBlinksThenGivesWayToBackToMenu) {
    Flow f;
    f.ads->videoReady = true;
    // Half speed: the countdown takes 8 real seconds, the blink's beat and the grace stay on real time.
    f.e().clock().SetTimeScale(0.5f);
    f.ToGameOver(120);
    Image* bar = f.gm->tripleFillBar;
    EXPECT_TRUE(Flow::On(f.gm->button_Triple));
    EXPECT_FALSE(Flow::On(f.gm->button_BackToMenu));

    f.RunSeconds(3.9); // 1.95 s of game time
    // The bar shows the share of time left: 1 - 1.95 / 4 is about 0.51, just above the half at
    // which the sound and the blinking start.
    EXPECT_NEAR(bar->fillAmount, 0.51f, 0.01f);
    EXPECT_EQ(f.Sounds("RushRV"), 0);

    ASSERT_TRUE(f.RunUntil([&] { return f.Sounds("RushRV") == 1; }, 60));
    const nlohmann::json rush = *f.LastSound();
    EXPECT_EQ(rush["rnd"], 0);
    EXPECT_FLOAT_EQ(rush["volume"].get<float>(), 1.0f);
    EXPECT_NEAR(bar->fillAmount, 0.5f, 0.01f);
    // Sampled in the middle of each 0.1 s half-period.
    const float expected[] = {0.5f, 1, 0.5f, 1, 0.5f};
    // Six frames make one beat of 0.1 seconds. Timed by the game clock at half speed, a beat would
    // last twelve frames and the samples would not alternate.
    for (float alpha : expected) {
        EXPECT_FLOAT_EQ(bar->color.a, alpha);
        f.RunFrames(6);
    }
    EXPECT_FLOAT_EQ(bar->color.r, 0.2f) << "only the alpha blinks";

    // Compared with exactly zero, so the countdown has to finish on 0 and not on a small
    // remainder. About two game seconds are left here, which take four real ones.
    ASSERT_TRUE(f.RunUntil([&] { return bar->fillAmount == 0; }, 600));
    EXPECT_TRUE(Flow::On(f.gm->button_Triple)) << "the empty bar stays up for its grace second";
    f.e().clock().SetTimeScale(0); // the grace runs on real time
    f.RunSeconds(0.9);
    EXPECT_TRUE(Flow::On(f.gm->button_Triple));
    f.RunSeconds(0.2);
    EXPECT_FALSE(Flow::On(f.gm->button_Triple));
    EXPECT_TRUE(Flow::On(f.gm->button_BackToMenu));
    EXPECT_TRUE(Flow::On(f.gm->info_YouEarned));
    EXPECT_FALSE(Flow::On(f.gm->info_Tripled));
    EXPECT_EQ(f.Sounds("RushRV"), 1);
    EXPECT_EQ(f.Sounds("Triple"), 0);
}

TEST(GameManagerGameOver, GrantedTripleStopsTheCountdownAndShowsTheTripledEarnings) {
    Flow f;
    f.ads->videoReady = true;
    f.ToGameOver(120);
    f.RunSeconds(1);
    f.ads->DeliverReward(AdManager::Callers::Triple);
    EXPECT_EQ(f.Sounds("Triple"), 1);
    const nlohmann::json triple = *f.LastSound();
    EXPECT_EQ(triple["rnd"], 0);
    EXPECT_FLOAT_EQ(triple["volume"].get<float>(), 0.7f);
    EXPECT_FALSE(Flow::On(f.gm->button_Triple));
    EXPECT_TRUE(Flow::On(f.gm->button_BackToMenu));
    EXPECT_TRUE(Flow::On(f.gm->info_Tripled));
    EXPECT_FALSE(Flow::On(f.gm->info_YouEarned));

    // One second of four has passed, so about 0.75 is left. A countdown still running would empty
    // the bar, sound at the half and end by declining the offer, and each of these is ruled out
    // below.
    const float fill = f.gm->tripleFillBar->fillAmount;
    f.RunSeconds(6); // past the stopped countdown's end and grace
    EXPECT_FLOAT_EQ(f.gm->tripleFillBar->fillAmount, fill);
    EXPECT_EQ(f.Sounds("RushRV"), 0);
    EXPECT_TRUE(Flow::On(f.gm->info_Tripled)) << "a stopped countdown never declines";
}

namespace {
struct LateTriple {
    const char* name;
    std::function<void(Flow&)> before; // what happened to the offer before the reward report
};
} // namespace

class GameManagerTripleReward : public ::testing::TestWithParam<LateTriple> {};

TEST_P(GameManagerTripleReward, IsPaidOnlyOncePerOfferedGameOver) {
    Flow f;
    f.ads->videoReady = true;
    f.ToGameOver(120);
    // Puts the offer into a state in which a further reward must change nothing.
    GetParam().before(f);
    // Taken after the preparation because the cases differ: the reward reported twice has already
    // been paid once, while in the others nothing has been paid. Either way the count must not
    // move.
    const int paid = f.Sounds("Triple");
    const bool tripled = Flow::On(f.gm->info_Tripled);
    f.ads->DeliverReward(AdManager::Callers::Triple);
    f.Frame();
    EXPECT_EQ(f.Sounds("Triple"), paid);
    EXPECT_EQ(Flow::On(f.gm->info_Tripled), tripled);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, GameManagerTripleReward,
    ::testing::Values(LateTriple{"ReportedTwice",
                                 [](Flow& f) { f.ads->DeliverReward(AdManager::Callers::Triple); }},
                      LateTriple{"AfterTheCountdownDeclined", [](Flow& f) { f.RunSeconds(5.2); }},
                      LateTriple{"BackInTheMenu",
                                 [](Flow& f) {
                                     // Declines directly instead of waiting the countdown out,
                                     // then leaves the game over screen.
                                     f.gm->TripleDeclined();
                                     f.gm->OnBackToMenu();
                                 }},
                      LateTriple{"AtAGameOverWithoutTheOffer",
                                 [](Flow& f) {
                                     f.gm->TripleDeclined();
                                     f.gm->OnBackToMenu();
                                     // Has to be switched off before the second game over, where
                                     // the offer is decided. That run earns 120 as well, so the
                                     // missing video alone keeps the triple away.
                                     f.ads->videoReady = false;
                                     f.ToGameOver(120);
                                 }}),
    casename::ByName{});

// --- the revive offer ---------------------------------------------------------------------------

TEST(GameManagerRevive, WithoutAReadyVideoTheObstacleEndsTheAscent) {
    Flow f;
    // With no video the manager must not open the offer, and the rise, already stopped by the
    // obstacle, must stay stopped.
    f.HitObstacle();
    EXPECT_FALSE(Flow::On(f.gm->revive));
    EXPECT_FALSE(f.player->fixedRisingStateActive);
}

TEST(GameManagerRevive, CountdownStandsStillWhilePlayIsFrozen) {
    Flow f;
    f.ads->videoReady = true;
    f.HitObstacle();
    f.RunSeconds(1);
    const float fill = f.gm->reviveFillBar->fillAmount;
    // One of four seconds is gone, which leaves 0.75 of the bar.
    EXPECT_NEAR(fill, 0.75f, 0.01f);
    f.e().clock().SetTimeScale(0);
    // Ten seconds is twice the length of a whole offer, so a countdown on real time would have
    // sounded and closed it by now.
    f.RunSeconds(10);
    EXPECT_FLOAT_EQ(f.gm->reviveFillBar->fillAmount, fill);
    EXPECT_TRUE(Flow::On(f.gm->revive));
    EXPECT_EQ(f.Sounds("RushRV"), 0);
    f.e().clock().SetTimeScale(1);
    f.RunSeconds(1);
    EXPECT_LT(f.gm->reviveFillBar->fillAmount, fill);
}

TEST(GameManagerRevive, UntakenOfferClosesAfterItsGraceSecond) {
    Flow f;
    f.ads->videoReady = true;
    f.HitObstacle();
    EXPECT_TRUE(Flow::On(f.gm->revive));
    // At 4.5 seconds the countdown has ended at 4 and the grace is half over, so the offer is
    // still up. The next wait reaches 5.1, just past its end at 5.
    f.RunSeconds(4.5);
    EXPECT_EQ(f.Sounds("RushRV"), 1);
    EXPECT_TRUE(Flow::On(f.gm->revive));
    f.RunSeconds(0.6);
    EXPECT_FALSE(Flow::On(f.gm->revive));
    EXPECT_FALSE(f.player->fixedRisingStateActive);
}

TEST(GameManagerRevive, GrantedHalfwayResumesTheRiseCountsItAndASecondOfferStartsFresh) {
    Flow f({.cloud = true});
    f.ads->videoReady = true;
    // Kept as a plain number because the record behind the pointer changes once the revive is
    // written.
    const int rvBefore = CloudSaveSystem::cloudSaveData->RvCount;
    f.HitObstacle();
    // The sound comes at the halfway point, about two seconds in, and marks the start of the
    // blinking.
    ASSERT_TRUE(f.RunUntil([&] { return f.Sounds("RushRV") == 1; }, 200));
    f.RunFrames(2); // inside the blink's first, half-transparent beat
    ASSERT_FLOAT_EQ(f.gm->reviveFillBar->color.a, 0.5f);

    // Granted while the bar is half transparent, which is the state a careless restart would carry
    // over into the next offer.
    f.ads->DeliverReward(AdManager::Callers::Revive);
    EXPECT_TRUE(f.player->fixedRisingStateActive);
    EXPECT_FALSE(Flow::On(f.gm->revive));
    const nlohmann::json revive = *f.LastSound();
    EXPECT_EQ(revive["key"], "Revive");
    EXPECT_EQ(revive["rnd"], 0);
    EXPECT_FLOAT_EQ(revive["volume"].get<float>(), 0.7f);
    // The rise resumes at once, but the count reaches the record through a write, so frames have
    // to pass before it can be checked.
    ASSERT_TRUE(f.RunUntil([&] { return !f.Transactions().empty(); }));
    const nlohmann::json txn = f.Transactions().front();
    EXPECT_EQ(txn["outcome"], "ok");
    EXPECT_EQ(txn["changes"], nlohmann::json::parse(R"([["RvCount", 1]])"));
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->RvCount, rvBefore + 1);

    f.HitObstacle();
    EXPECT_NEAR(f.gm->reviveFillBar->fillAmount, 1.0f, 0.01f) << "full but for its first frame";
    // The first offer was cut off at an alpha of 0.5, so a new offer has to restore full opacity
    // itself.
    EXPECT_FLOAT_EQ(f.gm->reviveFillBar->color.a, 1.0f);
    // The first offer's routines are gone: nothing of theirs reaches into the new offer.
    f.RunSeconds(3.5);
    // The first offer was granted about two seconds in and would have closed some three seconds
    // later, within this wait. The second is only 3.5 seconds old and must still be up. The two
    // sounds are one from each offer's halfway point.
    EXPECT_TRUE(Flow::On(f.gm->revive));
    EXPECT_EQ(f.Sounds("RushRV"), 2);
}

namespace {
struct LateRevive {
    const char* name;
    std::function<void(Flow&)> before;
};
} // namespace

class GameManagerReviveReward : public ::testing::TestWithParam<LateRevive> {};

TEST_P(GameManagerReviveReward, AfterTheOfferHasClosedIsIgnored) {
    // With the cloud in place, a revive paid by mistake would also show as an extra transaction,
    // not just as a sound or a resumed rise.
    Flow f({.cloud = true});
    f.ads->videoReady = true;
    f.HitObstacle();
    GetParam().before(f);
    // The preparation may have started a write of its own, such as the first of two rewards or the
    // banking at a game over. It has to finish before transactions are counted, or it would look
    // like the result of the late reward.
    ASSERT_TRUE(f.RunUntil([] { return !CloudSaveSystem::inTransaction; }));
    const size_t transactions = f.Transactions().size();
    const int revives = f.Sounds("Revive");
    f.player->fixedRisingStateActive = false; // held still, so a paid reward would show
    f.ads->DeliverReward(AdManager::Callers::Revive);
    // Leaves time for a wrongly started write to appear before the counts are compared.
    f.RunFrames(30);
    EXPECT_FALSE(f.player->fixedRisingStateActive);
    EXPECT_EQ(f.Sounds("Revive"), revives);
    EXPECT_EQ(f.Transactions().size(), transactions);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, GameManagerReviveReward,
    ::testing::Values(LateRevive{"AfterTheCountdownRanOut", [](Flow& f) { f.RunSeconds(5.2); }},
                      LateRevive{"ReportedTwice",
                                 [](Flow& f) { f.ads->DeliverReward(AdManager::Callers::Revive); }},
                      LateRevive{"AfterTheGameOver",
                                 [](Flow& f) {
                                     // Lets the offer run out first, since 5.2 seconds is past its
                                     // countdown and grace, and then ends the run as the game
                                     // would.
                                     f.RunSeconds(5.2);
                                     f.EndRun();
                                     f.RunFrames(2); // the game over's banking has begun
                                 }}),
    casename::ByName{});
