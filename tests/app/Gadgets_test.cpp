// The gadgets in the assembled game and in the showcase scene, driven as the headless driver
// drives them: the pulsing PLAY button, the shaking error dialog, the spinning golden candy, the
// pinata's trail, the promo screenshots through the binary, and every gadget of the showcase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <sys/wait.h>

#include "app/GadgetShowcase.h"
#include "app/Launcher.h"
#include "core/ItemModel.h"
#include "core/PlayerEngine.h"
#include "gadgets/GoSpriteGhost.h"
#include "platform/audio/AudioSource.h"
#include "platform/engine/Engine.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/RawImage.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"
#include "tests/support/TestWorld.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Looks at root objects alone, as the trail's ghosts have no parent. Those already marked
// destroyed are skipped because they can still be listed.
size_t Ghosts(Scene& s) {
    size_t n = 0;
    for (GameObject* o : s.roots())
        n += o->name() == "Ghost" && !o->destroyed();
    return n;
}

// TempDir comes first so that path is set when TestGame is built from it.
class GameGadgets : public ::testing::Test, protected testfiles::TempDir, public testgame::TestGame {
protected:
    GameGadgets() : TempDir("gamegadgets"), TestGame(path) {}
};

TEST_F(GameGadgets, ThePlayButtonPulsesGentlyAndStaysPressable) {
    AcceptConsentToMenu();
    // Both start outside the pulse's range of 0.92 to 1, so the first sample replaces them. The
    // 120 frames must span a full pulse for both ends to be seen.
    float lo = 2, hi = 0;
    for (int i = 0; i < 120; ++i) {
        Frame();
        const float s = Obj("Button_Start")->transform().localScale.x;
        lo = std::min(lo, s), hi = std::max(hi, s);
    }
    EXPECT_NEAR(lo, 0.92f, 0.01f);
    EXPECT_NEAR(hi, 1, 0.01f);
    // Tapped at whatever size the pulse has reached. Either screen is accepted, as the manual may
    // come before the run.
    Tap("Button_Start");
    EXPECT_TRUE(Visible("Manual") || Visible("Gameplay"));
}

TEST_F(GameGadgets, TheErrorDialogShakesWhenItOpensThenRestsExactlyAtItsStartAndShakesAgainNextTime) {
    AcceptConsentToMenu();
    // The second round shows that opening the dialog restarts the burst, which a shake that plays
    // once per object would fail.
    for (int round = 0; round < 2; ++round) {
        Tap("Button_UpgradeLength"); // a new player cannot pay for it
        ASSERT_TRUE(Visible("Error"));
        GameObject* content = Obj("Error_Content");
        // The 40 frames have to cover the whole burst, because the offset must be exactly 0
        // straight after them. A longer shake needs a longer loop.
        float far = 0;
        for (int i = 0; i < 40; ++i) {
            Frame();
            far = std::max(far, std::abs(content->transform().localPosition.x));
        }
        EXPECT_GT(far, 10) << "round " << round;
        EXPECT_EQ(content->transform().localPosition.x, 0) << "at rest after the burst";
        RunFrames(30);
        EXPECT_EQ(content->transform().localPosition.x, 0) << "one burst, not endless";
        Tap("Button_CloseError");
        EXPECT_FALSE(Visible("Error"));
    }
}

TEST_F(GameGadgets, AGoldenCandyTurnsThroughTheHubFromTheMomentItIsSpawned) {
    AcceptConsentToMenu();
    GameObject& candy = e().scene().Instantiate(ItemModel::Instance()->rateItem, {0, 20, 0});
    // The sprite sits on a child and the child is what spins. Turning the candy itself would
    // change its heading and so its drift.
    ASSERT_EQ(candy.children().size(), 1u);
    GameObject& look = *candy.children()[0];
    // At 60 frames a second the candy turns 2 degrees a frame, so 31 frames give 60 to 62
    // depending on whether the first one counts. The tolerance of 4 covers that.
    RunFrames(31);
    // Clockwise at 120 degrees a second: -60 in half a second.
    EXPECT_NEAR(look.transform().rotation().ZDegrees(), -60, 4);
    RunFrames(30);
    // 61 frames in total, so about -120; a turn that had stopped or restarted would miss it.
    EXPECT_NEAR(look.transform().rotation().ZDegrees(), -120, 4);
    // The candy itself keeps its heading, so it drifts straight between the walls as before.
    EXPECT_EQ(candy.transform().rotation().ZDegrees(), 0);
    EXPECT_NEAR(candy.transform().position().y, 20, 1e-4);
    EXPECT_EQ(candy.GetComponent<SpriteRenderer>(), nullptr);
    EXPECT_NE(look.GetComponent<SpriteRenderer>(), nullptr);
}

TEST_F(GameGadgets, ThePinataLeavesATrailWhileItRisesAtFullSpeedAndNoneAfterTheAscent) {
    PlayToFirstAscent();
    EXPECT_EQ(Ghosts(e().scene()), 0u) << "no trail during the speed ramp's start";
    // The trail is tied to top speed and not to rising as such, so the test waits for the ramp to
    // end and then gives the ghosts a few frames to appear.
    ASSERT_TRUE(RunUntil([] { return PlayerEngine::Instance()->atTopSpeed(); }, 200));
    RunFrames(6);
    EXPECT_GT(Ghosts(e().scene()), 0u);
    GoSpriteGhost* ghosts = Obj("GoGadget")->GetComponent<GoSpriteGhost>();
    EXPECT_EQ(ghosts->trailCount(), 1u);
    ASSERT_TRUE(RunUntil([&] { return !Rising(); }, 3000));
    // The trail is dropped as soon as the ascent ends, while ghosts already left behind go on
    // fading. That is why they are counted only after 30 more frames, half a second.
    EXPECT_EQ(ghosts->trailCount(), 0u);
    RunFrames(30); // the longest fade is 0.3 s
    EXPECT_EQ(Ghosts(e().scene()), 0u);
    EXPECT_EQ(e().errorCount(), 0);
}

TEST_F(GameGadgets, TheGameOverEarningsGrowFromNothingWhenTheScreenOpens) {
    PlayToFirstAscent();
    ASSERT_TRUE(RunUntil([&] { return Visible("GameOver"); }, 4000));
    // Read on the very frame the screen turns visible, so a label flashing at full size before it
    // starts to grow would be caught.
    EXPECT_EQ(Obj("Label_GameOverEarned")->transform().localScale.x, 0);
    Frame();
    const float first = Obj("Label_GameOverEarned")->transform().localScale.x;
    EXPECT_GT(first, 0);
    // After one frame the label must have started but still be small, which tells a gradual growth
    // from a jump to full size.
    EXPECT_LT(first, 0.2f);
    RunFrames(30);
    EXPECT_EQ(Obj("Label_GameOverEarned")->transform().localScale.x, 1);
}

// The showcase, in process: every gadget running, with both of the hub's flags on.
TEST(GadgetShowcase, RunsEveryGadget) {
    testworld::TestWorld w("showcase");
    testfiles::TempDir desktop("showcase-desktop");
    // Sends the promo captures to a temporary folder instead of the real desktop. It must outlive
    // the frames run below.
    testenv::ScopedEnv env("XDG_DESKTOP_DIR", desktop.path);
    // The settings are declared before they are set, and both flags are set before the showcase is
    // built, so its gadgets start with them on.
    app::DeclareSettings(w.e().settings());
    std::string error;
    ASSERT_TRUE(w.e().settings().Set("gadgets.auto_promo", "true", &error));
    ASSERT_TRUE(w.e().settings().Set("gadgets.text_file_debug", "true", &error));
    app::BuildGadgetShowcase(w.e());
    Scene& s = w.e().scene();
    w.RunFrames(1);
    // The object need not stand at x = 0, so the shake is measured as a distance from this
    // position.
    const float shakeStart = s.Find("Showcase_Shake")->transform().position().x;
    size_t mostGhosts = 0;
    std::set<float> coinScales;
    float shakeFar = 0;
    bool effectPlayed = false; // no sound device here: a pooled source given a clip was played
    GameObject* player = s.Find("GoSound");
    ASSERT_NE(player, nullptr);
    // 185 frames are a little over three seconds, enough for three of each once-a-second event:
    // the clones, the captures and the log lines.
    for (int i = 0; i < 3 * 60 + 5; ++i) {
        w.RunFrames(1);
        // Checked on each frame and latched, since a source may lose its clip again before the
        // loop ends.
        for (GameObject* child : player->children())
            if (auto* src = child->GetComponent<AudioSource>()) effectPlayed |= src->clip != nullptr;
        mostGhosts = std::max(mostGhosts, Ghosts(s));
        // A set keeps distinct sizes, so its count shows how much the scale moved; a coin standing
        // still would add one value.
        coinScales.insert(s.Find("Showcase_Appear")->transform().localScale.x);
        shakeFar =
            std::max(shakeFar, std::abs(s.Find("Showcase_Shake")->transform().position().x - shakeStart));
    }
    EXPECT_NE(s.Find("Showcase_Rotate")->transform().rotation().ZDegrees(), 0);
    EXPECT_GT(mostGhosts, 2u);
    EXPECT_NE(s.Find("Showcase_Pulse")->transform().localScale.x, 1);
    EXPECT_GT(coinScales.size(), 20u) << "the coin grew more than once";
    EXPECT_GT(shakeFar, 20);
    EXPECT_GT(s.Find("Showcase_Scroll")->GetComponent<RawImage>()->uvRect.y, 1);
    EXPECT_GE(w.Count("clone"), 3) << "a catch effect every second";
    EXPECT_EQ(player->children().size(), 20u) << "the toolkit player's own pool";
    EXPECT_TRUE(effectPlayed) << "an effect a second through the toolkit player";
    EXPECT_EQ(w.Count("capture"), 3);
    for (auto& c : w.OfKind("capture"))
        EXPECT_EQ(fs::path(c["path"].get<std::string>()).parent_path(),
                  fs::path(desktop.path) / "AutoPromoScreenshots");
    const std::string log = testfiles::ReadAll(w.e().dataPath() + "/debug.txt");
    EXPECT_NE(log.find(" showcase second 3\n"), std::string::npos) << log;
    EXPECT_EQ(w.e().errorCount(), 0);
}

// Through the binary, headless: the front end writes the captures into the desktop folder.
int RunBinary(const std::string& env, const std::string& args) {
    // env goes in front of the command, so it must be variable assignments or a call of the env
    // program. All output is dropped, leaving the exit code as the result.
    const std::string cmd = env + " " + PINATA_BINARY + " --headless " + args + " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. A run killed by a signal gives -1,
    // which matches none of the codes expected below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Shots(const std::string& dir) {
    // A folder that was not created counts as no shots, so the caller's check on the size fails
    // with a plain number.
    if (!fs::is_directory(dir)) return {};
    return testfiles::Listing(dir);
}

TEST(GadgetsBinary, AutoPromoWritesScreenshotsIntoTheDesktopFolderOfHome) {
    testfiles::TempDir home("gadgets-home");
    const std::string env = "HOME=" + home.path + " XDG_DATA_HOME=" + home.path +
                            "/data XDG_CONFIG_HOME=" + home.path + "/config";
    // Any XDG_DESKTOP_DIR of the machine running the test is removed, so the folder has to come
    // from HOME.
    ASSERT_EQ(RunBinary("env -u XDG_DESKTOP_DIR " + env, "--seconds 6 --set gadgets.auto_promo=true"), 0);
    const std::vector<std::string> shots = Shots(home.path + "/Desktop/AutoPromoScreenshots");
    // The window is secure on the connection screen; the menu's frames are written, a second apart.
    ASSERT_GE(shots.size(), 3u);
    // Named by the headless run's simulated wall clock, which starts at 2026-01-01 00:00 UTC.
    for (const std::string& name : shots)
        EXPECT_EQ(name.rfind("Screenshot_202", 0), 0u) << name;
}

TEST(GadgetsBinary, TheShowcaseRunsHeadlessAndItsPromoShotsLandOnTheDesktop) {
    testfiles::TempDir home("gadgets-showcase");
    const std::string env = "env HOME=" + home.path + " XDG_DATA_HOME=" + home.path +
                            "/data XDG_DESKTOP_DIR=" + home.path + "/Desk";
    // With an interval of 1, a run of 3.5 seconds has room for three shots, and the spare half
    // second keeps the last one away from the end of the run.
    ASSERT_EQ(
        RunBinary(env, "--scene gadgets --seconds 3.5 --set gadgets.auto_promo=true --set promo.interval=1"),
        0);
    EXPECT_EQ(Shots(home.path + "/Desk/AutoPromoScreenshots").size(), 3u);
}

TEST(GadgetsBinary, APromoIntervalUnderASecondOrAnUnknownSceneIsRefused) {
    testfiles::TempDir home("gadgets-refused");
    const std::string env = "env XDG_DATA_HOME=" + home.path;
    // 2 is the exit code for refused arguments, distinct from 0 for a normal run. Zero, a negative
    // interval and an unknown scene name must all end that way.
    EXPECT_EQ(RunBinary(env, "--frames 1 --set promo.interval=0"), 2);
    EXPECT_EQ(RunBinary(env, "--frames 1 --scene gadgets --set promo.interval=-3"), 2);
    EXPECT_EQ(RunBinary(env, "--frames 1 --scene lobby"), 2);
}

} // namespace
