// The player's pause on the assembled game: each way in stops the game clock, the run and the
// offers' countdowns; each way out lets them go on; an ad's own pause outlasts it; the menu has
// nothing to pause.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/PauseMenu.h"
#include "core/GameManager.h"
#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/scene/Input.h"
#include "platform/ui/Image.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

// A plain class and not a test fixture, so that the functions in the tables below can be handed a
// game and each test can build its own. TempDir comes first because TestGame is built on its path.
class PauseGame : public testfiles::TempDir, public testgame::TestGame {
public:
    PauseGame() : TempDir("pause"), TestGame(path) {}

    static PlayerEngine* Pinata() { return PlayerEngine::Instance(); }
    void PlayToAscent() {
        PlayToFirstAscent();
        RunFrames(20);
    }
    // What the pinata's contact with a spiky ball does, while a video is ready.
    void HitASpikyBall() {
        // The rising state is ended before the offer is made, as the offer is for a pinata that
        // has been stopped.
        Pinata()->fixedRisingStateActive = false;
        GameManager::Instance()->OfferRevive();
        ASSERT_TRUE(Visible("Revive"));
    }
    // Press and release are both fed before the one frame that handles them, so the key is not
    // still held when the next one is sent.
    void Key(engine::Key k) {
        e().input().FeedKeyDown(k);
        e().input().FeedKeyUp(k);
        Frame();
    }
    // How much of the offer's bar is left; two equal readings mean that the countdown stood still
    // between them.
    float ReviveFill() { return Obj("Bar_Revive_Fill")->GetComponent<Image>()->fillAmount; }
};

// One way into or out of the pause. It acts on the game it is given and keeps no state, so the
// same entry can serve several cases.
struct Way {
    const char* name;
    std::function<void(PauseGame&)> act;
};
using casename::PrintTo;

const Way kPauses[] = {
    {"Escape", [](PauseGame& g) { g.Key(Key::Escape); }},
    {"P", [](PauseGame& g) { g.Key(Key::P); }},
    {"HudButton", [](PauseGame& g) { g.Tap("Button_Pause"); }},
    {"FocusLost",
     [](PauseGame& g) {
         // The focus is not given back here, so the cases that start this way also resume while
         // the window is still unfocused.
         g.e().SetFocused(false);
         g.Frame();
     }},
};
const Way kResumes[] = {
    {"Escape", [](PauseGame& g) { g.Key(Key::Escape); }},
    {"P", [](PauseGame& g) { g.Key(Key::P); }},
    {"Press", [](PauseGame& g) { g.Tap("Button_Resume"); }},
    {"Enter", [](PauseGame& g) { g.Key(Key::Enter); }},
};

// Pairs a way in with a way out. The pointers lead into the two static tables, which live as long
// as the program.
struct PauseCase {
    const char* name;
    const Way* pause;
    const Way* resume;
};

class PauseWays : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseWays, StopTheGameClockAndTheRunUnderTheOverlayUntilItIsTakenAway) {
    PauseGame g;
    g.PlayToAscent();
    GetParam().pause->act(g);
    ASSERT_TRUE(g.Visible("PauseOverlay"));
    EXPECT_TRUE(g.e().paused());
    // Taken after the pause has set in, so exact equality is the right test: one frame's step
    // would already show.
    const double clock = g.e().clock().time();
    const float y = g.Pinata()->transform().position().y;
    // 300 frames are 5 seconds of play at 60 a second, enough for a clock that merely slowed down
    // to be seen.
    g.RunFrames(300);
    EXPECT_EQ(g.e().clock().time(), clock);
    EXPECT_EQ(g.Pinata()->transform().position().y, y);
    // One record for the pause; the resume adds the second, so a pause that flickered on and off
    // would give a higher count.
    EXPECT_EQ(g.Count("pause_menu"), 1);

    GetParam().resume->act(g);
    EXPECT_FALSE(g.Visible("PauseOverlay"));
    g.RunFrames(10);
    EXPECT_GT(g.e().clock().time(), clock);
    EXPECT_GT(g.Pinata()->transform().position().y, y) << "the run goes on";
    EXPECT_EQ(g.Count("pause_menu"), 2);
}

// The indices follow the order of the tables: kPauses[3] is the lost focus, kResumes[2] the press
// on the button and kResumes[3] Enter. A row inserted in the middle of a table would change what
// these cases do.
INSTANTIATE_TEST_SUITE_P(PauseMenu, PauseWays,
                         ::testing::Values(PauseCase{"EscapeThenEscape", &kPauses[0], &kResumes[0]},
                                           PauseCase{"PThenP", &kPauses[1], &kResumes[1]},
                                           PauseCase{"HudButtonThenAPress", &kPauses[2], &kResumes[2]},
                                           PauseCase{"FocusLostThenEnter", &kPauses[3], &kResumes[3]},
                                           PauseCase{"FocusLostThenAPress", &kPauses[3], &kResumes[2]}),
                         casename::ByName{});

TEST(PauseMenu, FocusLostWhileTheReviveOfferCountsDownHoldsItsBarUntilThePlayerResumes) {
    PauseGame g;
    g.PlayToAscent();
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_Pause"); }));
    g.HitASpikyBall();
    // One second of the four-second countdown, so the bar has moved but must still be more than
    // half full.
    g.RunFrames(60);
    const float fill = g.ReviveFill();
    ASSERT_GT(fill, 0.5f);
    g.e().SetFocused(false);
    g.RunFrames(60 * 20); // far past the 4 s countdown and its grace second
    EXPECT_TRUE(g.Visible("Revive")) << "the offer waits for the player";
    EXPECT_EQ(g.ReviveFill(), fill);
    // Tells a pause that waits for the player from one that ends with the return of the focus.
    g.e().SetFocused(true);
    g.RunFrames(10);
    EXPECT_TRUE(g.Visible("PauseOverlay")) << "coming back does not resume by itself";
    EXPECT_EQ(g.ReviveFill(), fill);

    g.Tap("Button_Resume");
    g.RunFrames(30);
    EXPECT_LT(g.ReviveFill(), fill) << "the countdown goes on from where it stood";
    // Six seconds cover what is left of the countdown and its grace second.
    ASSERT_TRUE(g.RunUntil([&] { return !g.Visible("Revive"); }, 60 * 6));
    EXPECT_FALSE(g.Rising()) << "and runs out as ever";
}

TEST(PauseMenu, ResumingUnderAFullScreenAdLeavesThePlayPausedUntilTheAdCloses) {
    PauseGame g;
    g.PlayToAscent();
    g.HitASpikyBall();
    g.Tap("Button_Revive");
    ASSERT_TRUE(g.RunUntil([&] { return g.Visible("Ad_RewardedVideo"); }, 10));
    // The ad has paused the game by itself, before the player does anything. The lost focus below
    // adds a second pause under it.
    ASSERT_TRUE(g.e().paused());
    g.e().SetFocused(false); // the player looks away during the video
    g.Frame();
    EXPECT_TRUE(g.Visible("PauseOverlay")) << "waiting under the ad";
    g.Key(Key::Escape);
    EXPECT_TRUE(g.Visible("PauseOverlay")) << "the ad covers the app: keys do not reach under it";

    // Both values are read while the two pauses hold, and are compared after the ad has closed, so
    // a gap between the ad's pause and the player's would show.
    const double clock = g.e().clock().time();
    const float fill = g.ReviveFill();
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Ad_Close"); }, 60 * 30));
    g.RunFrames(60 * 20); // the whole video
    g.Tap("Ad_Close");
    EXPECT_FALSE(g.Visible("Ad_RewardedVideo"));
    EXPECT_TRUE(g.e().paused()) << "the player's own pause outlasts the ad's";
    g.RunFrames(60);
    EXPECT_EQ(g.e().clock().time(), clock);
    EXPECT_EQ(g.ReviveFill(), fill);

    // The ad's pause has already gone, so taking away the player's is what sets the game running
    // again.
    g.Tap("Button_Resume");
    EXPECT_FALSE(g.e().paused());
    EXPECT_TRUE(g.RunUntil([&] { return g.Count("ad_reward_paid") == 1; }, 60)) << "the reward is paid";
    EXPECT_TRUE(g.RunUntil([&] { return g.Rising(); }, 600)) << "and the pinata rises again";
}

TEST(PauseMenu, TheMenuHasNothingToPause) {
    PauseGame g;
    g.AcceptConsentToMenu();
    // Three of the ways that pause a run are tried in turn; the fourth, the HUD button, belongs to
    // the run's screen.
    g.Key(Key::P);
    g.Key(Key::Escape);
    g.e().SetFocused(false);
    g.Frame();
    EXPECT_FALSE(g.Visible("PauseOverlay"));
    EXPECT_FALSE(g.e().paused());
    EXPECT_TRUE(g.Pressable("Button_Start"));
    // No overlay could also mean one that opened and closed again; the count rules that out, as
    // each change would leave a record.
    EXPECT_EQ(g.Count("pause_menu"), 0);
    g.e().SetFocused(true);
}

} // namespace
