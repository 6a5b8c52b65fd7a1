// The whole game, driven as a player drives it: taps at the controls' centres and drags, on the
// assembled scene with its embedded backend; and the autopilot, in-process and through the binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "app/Autopilot.h"
#include "app/Launcher.h"
#include "core/ItemModel.h"
#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/scene/GameObject.h"
#include "platform/sdk/BackendSdk.h"
#include "platform/ui/UiSystem.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// The assembled game on a fresh install, driven as a player drives it.
class GameFlow : public ::testing::Test, protected testfiles::TempDir, public testgame::TestGame {
protected:
    // TempDir stands before TestGame among the bases, so path is ready when the game is built on
    // it. Destruction runs the other way: the game goes first, the directory after it.
    GameFlow() : TempDir("gameflow"), TestGame(path) {}

    // Null means no run is on, and the tests wait on that in both directions. It asks for the
    // player afresh at each call, since one run's object is gone by its game over; don't keep the
    // pointer across runs.
    GameObject* Pinata() {
        PlayerEngine* p = PlayerEngine::Instance();
        return p ? &p->gameObject() : nullptr;
    }
    // Sums what the scene holds under the three tags of things met in a run. Zero after a game
    // over shows that the run cleared its own objects and left none for the next.
    size_t WorldObjects() {
        size_t n = 0;
        for (const char* tag : {"Item", "RareItem", "Obstacle"})
            n += e().scene().FindGameObjectsWithTag(tag).size();
        return n;
    }
};

TEST_F(GameFlow, FirstRunHoldsTheDescentBehindTheManualUntilItsButtonHasShownAndBeenTapped) {
    AcceptConsentToMenu();
    Tap("Button_Start");

    EXPECT_TRUE(Visible("Manual"));
    EXPECT_FALSE(Visible("Button_CloseManual"));
    // Read before the wait begins, while the manual is already up and its button is not, so the
    // difference below covers the whole time the button was held back.
    const double shownAt = e().clock().realtime();
    ASSERT_TRUE(RunUntil([&] { return Visible("Button_CloseManual"); }));
    // One frame of slack, because the wait moves in whole frames: 2.5 - 1/60 is about 2.483
    // seconds. A button that came up with the manual would fail here.
    EXPECT_GE(e().clock().realtime() - shownAt, 2.5 - 1.0 / 60);
    EXPECT_EQ(Pinata(), nullptr) << "the pinata must wait for the manual";

    Tap("Button_CloseManual");
    EXPECT_FALSE(Visible("Manual"));
    // Closing the manual is what lets the run begin, so the pinata must turn up within a short
    // limit instead of the default one.
    ASSERT_TRUE(RunUntil([&] { return Pinata() != nullptr; }, 10));
    EXPECT_EQ(Sounds("StartGame"), 1);
    EXPECT_TRUE(Visible("Gameplay"));
    EXPECT_TRUE(Visible("GameplayBackground"));
}

TEST_F(GameFlow, PinataFallsToTheBottomThenRisesAndADragToTheRightSteersItRight) {
    PlayToFirstAscent();
    // LengthLevel 50 in the default configuration: it rests 5 below the run's depth.
    EXPECT_NEAR(Pinata()->transform().position().y, -55, 0.01);

    // A copy taken before the finger goes down; both the climb and the sideways move are measured
    // from it.
    const Vector3 before = Pinata()->transform().position();
    const float w = float(e().screenWidth()), y = e().screenHeight() * 0.8f;
    // The finger goes down at mid-width, four fifths of the way down the screen, and gets a frame
    // of its own, so the game sees the touch before the first move.
    e().input().FeedDown(w / 2, y);
    Frame();
    // Thirty moves of 4 pixels, one a frame: the finger ends 120 pixels right of where it went
    // down.
    for (int i = 1; i <= 30; ++i) {
        e().input().FeedMove(w / 2 + i * 4.0f, y);
        Frame();
    }
    const Vector3 after = Pinata()->transform().position();
    EXPECT_GT(after.y, before.y + 0.5f);
    EXPECT_GT(after.x, before.x + 0.1f);
    // Turning about z counts counterclockwise as positive, so a clockwise lean is a negative
    // angle; it must pass one degree to count.
    EXPECT_LT(PlayerEngine::Instance()->pinataObject->transform().localRotation.ZDegrees(), -1)
        << "moving right leans it clockwise";
}

TEST_F(GameFlow, RunEndsOnTheGameOverScreenAndTheMenuButtonLeadsToASecondRunWithoutTheManual) {
    PlayToFirstAscent();
    // Nobody steers from here on; the run has to end by itself within the default limit.
    ASSERT_TRUE(RunUntil([&] { return Visible("GameOver"); }));
    EXPECT_EQ(Pinata(), nullptr);
    EXPECT_EQ(WorldObjects(), 0u);
    EXPECT_FALSE(Visible("Gameplay"));
    EXPECT_FALSE(Visible("GameplayBackground"));
    EXPECT_TRUE(Visible("Button_Triple")) << "a video has loaded since consent was given";

    // Pressable, not just Visible: the menu button has to take a tap, and it does so only after
    // the triple offer has gone. Tapping earlier would test nothing.
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_BackToMenu"); }, 600))
        << "once the triple offer ran out";
    Tap("Button_BackToMenu");
    EXPECT_TRUE(Visible("Menu"));
    EXPECT_FALSE(Visible("GameOver"));

    // The menu is already visible at this point, but the tap has to wait until its start button
    // takes presses.
    ASSERT_TRUE(RunUntil([&] { return Pressable("Button_Start"); }, 600));
    Tap("Button_Start");
    EXPECT_FALSE(Visible("Manual"));
    EXPECT_TRUE(RunUntil([&] { return Pinata() != nullptr; }, 5)) << "the second run descends at once";
}

TEST_F(GameFlow, AutopilotPlaysRunsThroughThePointerAndCatchesCandy) {
    app::Autopilot pilot;
    // The hook holds the local pilot by reference, so it is good only while this test body runs.
    // It acts before each frame, which lets that same frame see the pilot's input.
    beforeFrame = [&](Engine& e) { pilot.BeforeFrame(e); };
    int gameOvers = 0;
    bool wasOver = false;
    // At most 2700 frames, 45 seconds at 60 a second; the loop stops as soon as the second game
    // over is seen.
    for (int i = 0; i < 60 * 45 && gameOvers < 2; ++i) {
        Frame();
        const bool over = Visible("GameOver");
        // Counts the moment the screen appears, not the frames it stays: shown for 100 frames, it
        // adds 1 on the first and 0 on the other 99.
        gameOvers += over && !wasOver;
        wasOver = over;
    }
    EXPECT_EQ(gameOvers, 2);
    EXPECT_GE(pilot.runsStarted(), 2);
    // Both kinds of catch count together, since which of them a run meets is not what this test is
    // about.
    EXPECT_GT(Sounds("ItemCollection") + Sounds("RareItem"), 5);
    int clicks = 0;
    for (auto& j : trace)
        clicks += j["k"] == "click" && j["control"] == "Button_CloseManual";
    EXPECT_EQ(clicks, 1) << "the manual shows on the first run only";
}

// The real binary, headless, on a copy of a prepared data directory.
int RunPinata(const std::string& dataHome, const std::string& args) {
    // The variable is set for this one command, so the test's own environment stays as it was. The
    // shell splits the text into words, which is how args carries several options; paths passed in
    // must hold no spaces.
    const std::string cmd =
        "XDG_DATA_HOME=" + dataHome + " " + PINATA_BINARY + " " + args + " >/dev/null 2>&1";
    // std::system returns a wait status, not an exit code. A process ended by a signal has no exit
    // code and gives -1, so a crash can't pass for the 0 the callers expect.
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GameFlowBinary, TwoSeededAutoplayRunsFromTheSameDataWriteTheSameTrace) {
    const std::string root = testfiles::MakeTempDir("autoplay");
    const std::string prepared = root + "/prepared", a = root + "/a", b = root + "/b";
    // The first launch makes the account and the player's record; both runs start from a copy.
    ASSERT_EQ(RunPinata(prepared, "--headless --frames 30"), 0);
    // Each run writes to its data, so each needs its own copy; a second run on the first one's
    // leftovers would start from another record and its trace would differ.
    fs::copy(prepared, a, fs::copy_options::recursive);
    fs::copy(prepared, b, fs::copy_options::recursive);

    const std::string args = "--headless --autoplay --seed 11 --seconds 40 --set ads.video_length=3 --trace ";
    ASSERT_EQ(RunPinata(a, args + root + "/a.jsonl"), 0);
    ASSERT_EQ(RunPinata(b, args + root + "/b.jsonl"), 0);
    const std::string ta = testfiles::ReadAll(root + "/a.jsonl");
    // Compared as whole text, so the order of events and every value in them must agree, not just
    // the totals.
    EXPECT_EQ(ta, testfiles::ReadAll(root + "/b.jsonl"));
    std::map<std::string, int> clicks;
    int catches = 0;
    // Takes one JSON object per line; text after the last newline is not read. Two empty traces
    // would be equal above, but they give no clicks here and fail the counts below.
    for (size_t at = 0, end; (end = ta.find('\n', at)) != std::string::npos; at = end + 1) {
        const auto j = nlohmann::json::parse(ta.substr(at, end - at));
        if (j["k"] == "click") ++clicks[j["control"]];
        catches += j["k"] == "sound_request" && j["key"] == "ItemCollection";
    }
    EXPECT_GE(clicks["Button_Start"], 2);
    // The copies come from a launch that never started a run, so the manual is still due on the
    // first start, and on that one only.
    EXPECT_EQ(clicks["Button_CloseManual"], 1);
    EXPECT_GE(clicks["Button_BackToMenu"], 1);
    EXPECT_GT(catches, 0);
    // An ASSERT that fails returns before this line, so the data and traces stay on disk to be
    // looked at.
    fs::remove_all(root);
}

// A first session as a script plays it: consent, a run with a spiky ball and the revive watched to
// its end, the triple, and the interstitial of the third game over (the built-in cadence). Seed 2
// puts a spiky ball in the path of a pinata nobody steers.
TEST(GameFlowBinary, ScriptedFirstSessionWatchesAReviveATripleAndTheThirdGameOversInterstitial) {
    const std::string root = testfiles::MakeTempDir("session");
    const std::string script = root + "/session.jsonl", tracePath = root + "/session.trace";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // binary opens the script. Each press follows a wait for the same control, so the script keeps
    // pace with the game and not with fixed times.
    std::ofstream(script) << "{\"do\":\"wait\",\"control\":\"Consent_AcceptAll\",\"seconds\":5}\n"
                             "{\"do\":\"press\",\"control\":\"Consent_AcceptAll\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_Start\",\"seconds\":5}\n"
                             "{\"do\":\"press\",\"control\":\"Button_Start\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_CloseManual\",\"seconds\":5}\n"
                             "{\"do\":\"press\",\"control\":\"Button_CloseManual\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_Revive\",\"seconds\":40}\n"
                             "{\"do\":\"press\",\"control\":\"Button_Revive\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Ad_Close\",\"seconds\":10}\n"
                             "{\"do\":\"press\",\"control\":\"Ad_Close\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_Triple\",\"seconds\":60}\n"
                             "{\"do\":\"press\",\"control\":\"Button_Triple\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Ad_Close\",\"seconds\":10}\n"
                             "{\"do\":\"press\",\"control\":\"Ad_Close\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_BackToMenu\",\"seconds\":20}\n"
                             "{\"do\":\"press\",\"control\":\"Button_BackToMenu\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_Start\",\"seconds\":5}\n"
                             "{\"do\":\"press\",\"control\":\"Button_Start\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_BackToMenu\",\"seconds\":90}\n"
                             "{\"do\":\"press\",\"control\":\"Button_BackToMenu\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_Start\",\"seconds\":5}\n"
                             "{\"do\":\"press\",\"control\":\"Button_Start\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Ad_Close\",\"seconds\":90}\n"
                             "{\"do\":\"press\",\"control\":\"Ad_Close\"}\n"
                             "{\"do\":\"wait\",\"control\":\"Button_BackToMenu\",\"seconds\":30}\n"
                             "{\"do\":\"press\",\"control\":\"Button_BackToMenu\"}\n"
                             "{\"do\":\"quit\"}\n";
    ASSERT_EQ(RunPinata(root + "/data",
                        "--headless --seed 2 --set ads.video_length=2 --set ads.rewarded_close_delay=2 "
                        "--set ads.interstitial_close_delay=1 --script " +
                            script + " --trace " + tracePath),
              0)
        << "every awaited control showed in time";
    std::vector<std::string> paid, shown;
    // The -1 tells "no transaction succeeded" apart from a stored count of 0.
    int stored = 0, rvCount = -1;
    const std::string t = testfiles::ReadAll(tracePath);
    for (size_t at = 0, end; (end = t.find('\n', at)) != std::string::npos; at = end + 1) {
        const auto j = nlohmann::json::parse(t.substr(at, end - at));
        // Both lists keep the order of the trace, so the comparisons below check the sequence of
        // ads as well as their number.
        if (j["k"] == "ad_reward_paid") paid.push_back(j["caller"]);
        if (j["k"] == "ad_show")
            shown.push_back(j["format"].get<std::string>() + ":" + j["placement"].get<std::string>());
        stored += j["k"] == "tc_string_stored";
        // Each successful transaction overwrites the last, leaving the count in the final saved
        // record; failed ones are passed over.
        if (j["k"] == "transaction" && j["outcome"] == "ok") rvCount = j["record"]["RvCount"];
    }
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(paid, (std::vector<std::string>{"Revive", "Triple"}));
    // The interstitial is shown but is missing from the paid list, as it earns nothing. That is
    // why three ads leave RvCount at 2.
    EXPECT_EQ(shown, (std::vector<std::string>{"rewarded_video:Revive", "rewarded_video:Triple",
                                               "interstitial:default"}));
    EXPECT_EQ(rvCount, 2);
    fs::remove_all(root);
}

} // namespace
