// The screen-capture guard: its decision from the Length level, how it reaches the window's secure
// flag (only through the UI-thread queue), and the game's own captures while the window is secure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/DefaultConfig.h"
#include "platform/frontend/FrontEnd.h"
#include "platform/frontend/ScreenCapture.h"
#include "platform/frontend/ScriptPlayer.h"
#include "platform/scene/GameObject.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/PreventScreenCapture.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestGame.h"
#include "tests/support/TestWorld.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// The guard alone in a scene, with the record the test publishes.
class Guard : public ::testing::Test, protected testworld::TestWorld {
protected:
    Guard() : TestWorld("capture_guard") {}
    // When this returns, a first task is already waiting in the UI-thread queue. The window's flag
    // stays as it was until the next frame runs that task.
    PreventScreenCapture& Build(int32_t threshold) {
        PreventScreenCapture& g =
            e().scene().CreateObject("GameManager").AddComponent<PreventScreenCapture>();
        g.SetProtectedUnsecureEvent(threshold);
        return g;
    }
    // Gives the history of the flag from the trace. It shows changes that come and go within one
    // frame, which a look at e().secure() afterwards would miss.
    std::vector<bool> SecureChanges() const {
        std::vector<bool> out;
        for (auto& j : OfKind("secure"))
            out.push_back(j["on"].get<bool>());
        return out;
    }
};

TEST_F(Guard, TheWindowTurnsSecureAtCreationThroughTheUiThreadQueueBeforeAnyData) {
    Build(50);
    EXPECT_FALSE(e().secure()) << "the flag changes only when the UI thread runs the task";
    EXPECT_FALSE(e().uiThread().empty());
    Frame();
    EXPECT_TRUE(e().secure());
    EXPECT_EQ(SecureChanges(), std::vector<bool>{true});
    RunFrames(3);
    EXPECT_EQ(SecureChanges(), std::vector<bool>{true}) << "only changes are traced";
}

TEST_F(Guard, EachTaskCarriesTheDecisionOfItsPostingAndTheyRunInOrder) {
    PreventScreenCapture& g = Build(50);
    Frame();
    SetRecord(40, 5);
    // With threshold 50, level 40 is below it and posts false, while the level 50 that follows
    // reaches it and posts true.
    g.CheckUnsecureEvent(); // allowed
    SetRecord(50, 5);
    g.CheckUnsecureEvent(); // blocked
    SetRecord(40, 5);       // read by nothing once the tasks are posted
    EXPECT_TRUE(e().secure());
    Frame();
    EXPECT_TRUE(e().secure());
    // The first true is from creation; false and true both come from the one frame above. Tasks
    // that read the record when they ran would all have seen 40 and ended on false.
    EXPECT_EQ(SecureChanges(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(Logged("PreventScreenCapture: New Event display value 40 detected, Checking..", "info"));
    EXPECT_TRUE(Logged("PreventScreenCapture: Is Capture Blockage set to - False", "info"));
    EXPECT_TRUE(Logged("PreventScreenCapture: Is Capture Blockage set to - True", "info"));
}

TEST_F(Guard, RegainingFocusAppliesTheCurrentDecisionAgainAndLosingItDoesNothing) {
    PreventScreenCapture& g = Build(50);
    SetRecord(40, 5);
    g.CheckUnsecureEvent();
    Frame();
    ASSERT_FALSE(e().secure());
    // Puts the flag out of step with the guard's decision, so that only a renewed application can
    // turn it off again.
    e().SetSecure(true); // the window lost what it was given while the app was away
    e().SetFocused(false);
    // Losing focus posts no task. The one that the next frame runs comes from the return of focus.
    EXPECT_TRUE(e().uiThread().empty());
    e().SetFocused(true);
    Frame();
    EXPECT_FALSE(e().secure());
}

TEST_F(Guard, TheDecisionReachesTheWindowWhileTheAppIsPaused) {
    PreventScreenCapture& g = Build(50);
    Frame();
    e().SetPaused(true);
    SetRecord(40, 5);
    g.CheckUnsecureEvent();
    Frame();
    EXPECT_FALSE(e().secure()) << "the UI thread runs in a frozen frame too";
}

TEST_F(Guard, ACheckWithoutLoadedDataLeavesTheWindowSecure) {
    PreventScreenCapture& g = Build(50);
    // No SetRecord came before, so there is no level to judge. The check logs a warning and the
    // state from creation stands.
    g.CheckUnsecureEvent();
    Frame();
    EXPECT_TRUE(e().secure());
    EXPECT_TRUE(g.isCaptureBlocked());
    EXPECT_TRUE(Logged("PreventScreenCapture: no player data loaded yet", "warning"));
}

// One row of the decision table. The threshold takes effect after the optional first check, and
// secure is expected of both the window and the guard's own answer.
struct DecisionCase {
    const char* name;
    int32_t threshold;
    int32_t before; // the level of a first check, or -1 for none
    int32_t level;
    bool secure;
};
using casename::PrintTo;

class Decision : public Guard, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decision, FollowsTheLevelOnlyWithAPositiveThreshold) {
    const DecisionCase& c = GetParam();
    // Built with 50 whatever the row says, so that a first check has a working threshold to decide
    // by; the row's own threshold replaces it below.
    PreventScreenCapture& g = Build(50);
    if (c.before >= 0) {
        SetRecord(c.before, 5);
        g.CheckUnsecureEvent();
    }
    g.SetProtectedUnsecureEvent(c.threshold);
    SetRecord(c.level, 5);
    g.CheckUnsecureEvent();
    // This one frame runs everything queued so far. In the last row that is true from creation and
    // false for level 40 under 50. Level 90 with threshold 0 then changes nothing, so the window
    // ends up allowed.
    Frame();
    EXPECT_EQ(e().secure(), c.secure);
    EXPECT_EQ(g.isCaptureBlocked(), c.secure);
    EXPECT_EQ(g.ProtectedUnsecureEvent(), c.threshold);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    ::testing::Values(DecisionCase{"BelowThreshold", 50, -1, 40, false},
                      DecisionCase{"AtThreshold", 50, -1, 50, true},
                      DecisionCase{"ZeroThresholdKeepsCreationState", 0, -1, 10, true},
                      DecisionCase{"NegativeThresholdKeepsCreationState", -3, -1, 10, true},
                      // an earlier decision stays when the threshold is gone
                      DecisionCase{"ZeroThresholdKeepsAnAllowedWindow", 0, 40, 90, false}),
    casename::ByName{});

// The captures of the headless front end while the flag is on and after it went off.
class SecureCapture : public Guard {
protected:
    // The engine belongs to the base class, so it exists before this initialiser runs and is
    // destroyed after the front end.
    std::unique_ptr<FrontEnd> fe = MakeHeadlessFrontEnd(e());
    void Present() { fe->Present(e()); }
    fs::path Shot(const char* name) const { return fs::path(path) / name; }
};

TEST_F(SecureCapture, IsRefusedWhileSecureAndWrittenAgainAfter) {
    e().uiThread().Post([this] { e().SetSecure(true); });
    const fs::path refused = Shot("refused.png");
    // Asked before the flag is on. The frame then runs the posted task, and Present, which would
    // write the file, finds the window secure.
    ScreenCapture::CaptureScreenshot(refused.string());
    Frame();
    Present();
    EXPECT_FALSE(fs::exists(refused));
    EXPECT_FALSE(e().capturePending()) << "a refused capture is dropped, not kept for later";
    ASSERT_EQ(Count("capture_refused"), 1);
    EXPECT_EQ(OfKind("capture_refused")[0]["path"], refused.string());
    EXPECT_TRUE(Logged("capture: " + refused.string() + " not written: the window is secure", "warning"));

    e().uiThread().Post([this] { e().SetSecure(false); });
    Frame();
    Present();
    // Turning the flag off must not bring the refused capture back.
    EXPECT_FALSE(fs::exists(refused));
    const fs::path written = Shot("written.png");
    ScreenCapture::CaptureScreenshot(written.string());
    Frame();
    Present();
    EXPECT_TRUE(fs::exists(written));
    // Still the one refusal from before: the second capture added none.
    EXPECT_EQ(Count("capture_refused"), 1);
}

TEST_F(SecureCapture, IsDecidedWhenTheFrameIsWrittenNotWhenItWasAsked) {
    const fs::path shot = Shot("late.png");
    e().RequestCapture(shot.string()); // asked while capture was allowed
    e().uiThread().Post([this] { e().SetSecure(true); });
    Frame();
    Present();
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(Count("capture_refused"), 1);
}

TEST_F(SecureCapture, AScriptedCaptureWritesNothingWhileSecure) {
    ScriptPlayer script;
    const fs::path a = Shot("a.png"), b = Shot("b.png");
    // One JSON object to a line, each naming the frame in which its capture is due.
    ASSERT_TRUE(script.LoadText("{\"do\":\"capture\",\"path\":\"" + a.string() + "\",\"frame\":2}\n" +
                                    "{\"do\":\"capture\",\"path\":\"" + b.string() + "\",\"frame\":4}\n",
                                nullptr));
    e().uiThread().Post([this] { e().SetSecure(true); });
    // The flag goes on in the first pass and off in the third, where i is 2. Capture a falls due
    // while it is on and b after it went off. The script is applied before the frame and Present
    // comes last, since the capture is decided when the picture is written.
    for (int i = 0; i < 5; ++i) {
        if (i == 2) e().uiThread().Post([this] { e().SetSecure(false); });
        e().input().BeginFrame();
        ASSERT_TRUE(script.ApplyDue(e()));
        e().Frame(1.0 / 60);
        Present();
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
}

// The whole game with a threshold of 50 and a new player at Length 40.
std::string FreshGameDir() {
    // The process id and the counter give each call its own directory, even when several test
    // processes run at once. Removing it first clears what an earlier process with the same id may
    // have left.
    static int n = 0;
    fs::path p = fs::path(::testing::TempDir()) /
                 ("capture-guard-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(p);
    fs::create_directories(p);
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    // A Length of 40 stands below the threshold and one purchase takes it to 50. The currency is
    // there to pay for that purchase.
    cfg["UnsecureEvent"] = 50;
    cfg["LengthLevel"] = 40;
    cfg["TotalCurrency"] = 100000;
    EmbeddedStore store(EmbeddedStore::DefaultPath(p.string()));
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The store closes on return, before the game opens the same file.
    EXPECT_TRUE(store.Set("Data/All Data", cfg, false).ok());
    return p.string();
}

TEST(CaptureGuardInGame, SecureOnTheConnectionScreenAllowedAtTheMenuAndSecureAgainAfterALengthPurchase) {
    const std::string dir = FreshGameDir();
    testgame::TestGame g(dir);
    auto fe = MakeHeadlessFrontEnd(g.e());
    g.Frame();
    ASSERT_TRUE(g.Visible("Connection"));
    // No player data has been judged yet, so this is the guard's state from creation.
    EXPECT_TRUE(g.e().secure());
    const std::string early = dir + "/connection.png";
    ScreenCapture::CaptureScreenshot(early);
    fe->Present(g.e());
    EXPECT_FALSE(fs::exists(early));

    g.AcceptConsentToMenu();
    // The player's data is loaded by now, and 40 is below 50.
    EXPECT_FALSE(g.e().secure());
    const std::string menu = dir + "/menu.png";
    ScreenCapture::CaptureScreenshot(menu);
    fe->Present(g.e());
    EXPECT_TRUE(fs::exists(menu));

    // Loading may already have made transactions, so the wait below is for one more than this.
    const int transactions = g.Count("transaction");
    g.Press("Button_UpgradeLength");
    ASSERT_TRUE(g.RunUntil([&] { return g.Count("transaction") > transactions; }));
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->LengthLevel, 50);
    g.Frame(); // the UI thread runs the posted task
    EXPECT_TRUE(g.e().secure());
    std::vector<bool> changes;
    for (auto& j : g.OfKind("secure"))
        changes.push_back(j["on"].get<bool>());
    // The whole run has three changes: secure at creation, allowed at Length 40, secure again at
    // 50.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

} // namespace
