// The game at the keyboard, on the assembled game: a held key steers as a finger dragging at the
// same speed does, Enter and Space press the screen's main button, Esc closes and goes back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/scene/Input.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {

// Runs the assembled game on its own temporary directory and feeds it keys through the same input
// object that takes the finger. Steering is checked by playing two new games through SteeredPath,
// one with a held key and one with a finger, and comparing the pinata's x after each frame. The
// other tests send whole strokes with Key and then look at what is visible, pressable or in the
// trace. Screens take time to accept input, so a test waits for Pressable or Rising before a
// stroke that must work, and leaves the wait out where the stroke must do nothing.
class KeyGame : public testfiles::TempDir, public testgame::TestGame {
public:
    explicit KeyGame(const char* name = "keys") : TempDir(name), TestGame(path) {}

    static PlayerEngine* Pinata() { return PlayerEngine::Instance(); }
    // Goes 30 frames beyond the start of the ascent, so the two games of a comparison take their
    // first input at the same point of the climb.
    void PlayToAscent() {
        PlayToFirstAscent();
        RunFrames(30);
    }
    // Down and up both arrive before a single frame, so the game must act on a key that is already
    // released when the frame runs. The type is written engine::Key because this method's name
    // hides it inside the class.
    void Key(engine::Key k) {
        e().input().FeedKeyDown(k);
        e().input().FeedKeyUp(k);
        Frame();
    }
    // Counts over the whole trace since the game began, and only presses marked as having reached
    // the control.
    int Presses(const std::string& control) {
        int n = 0;
        for (auto& j : trace)
            n += j["k"] == "press" && j["control"] == control && j["reached"] == true;
        return n;
    }
};

// The pinata's x, frame by frame, while `steer` acts before each frame.
std::vector<float> SteeredPath(const char* dir, const std::function<void(KeyGame&, int)>& steer) {
    // A new game for each call, gone on return, so nothing of the first path carries over into the
    // second.
    KeyGame g(dir);
    g.PlayToAscent();
    std::vector<float> xs;
    // Forty frames at most, fewer if the ascent ends first; callers have to check the length
    // before they compare.
    for (int i = 0; i < 40 && g.Rising(); ++i) {
        // Input goes in before the frame and x is read after it, so entry i already holds the
        // effect of what steer did at i.
        steer(g, i);
        g.Frame();
        xs.push_back(g.Pinata()->transform().position().x);
    }
    return xs;
}

// The direction is a sign, 1 for right and -1 for left: it turns the finger's travel around and
// lets one check serve both sides.
struct SteerCase {
    const char* name;
    engine::Key key;
    float direction;
};
using casename::PrintTo;

class KeySteering : public ::testing::TestWithParam<SteerCase> {};

TEST_P(KeySteering, AHeldKeyMovesThePinataExactlyAsAFingerDraggingAtTheSameSpeed) {
    const engine::Key key = GetParam().key;
    const float dir = GetParam().direction;
    // Down before frame 0 and up before frame 30: held for 30 frames, then 10 more show how the
    // pinata moves once it is let go.
    const std::vector<float> byKey = SteeredPath("keys_held", [&](KeyGame& g, int i) {
        if (i == 0) g.e().input().FeedKeyDown(key);
        if (i == 30) g.e().input().FeedKeyUp(key);
    });
    // The finger goes down where the virtual one does and moves as far each frame: 0.8 screen
    // widths a second of game time.
    const std::vector<float> byFinger = SteeredPath("keys_finger", [&](KeyGame& g, int i) {
        const float w = float(g.e().screenWidth()), y = g.e().screenHeight() * 0.8f;
        // To the right, frame 15 gives w/2 + 0.8w * 0.25 = 0.7w, and the release at frame 30 comes
        // at 0.9w. To the left it ends at 0.1w, so the finger stays on the screen.
        const float x = w / 2 + dir * 0.8f * w * (i * (1.0f / 60));
        if (i == 0) g.e().input().FeedDown(x, y);
        if (i > 0 && i < 30) g.e().input().FeedMove(x, y);
        if (i == 30) g.e().input().FeedUp(x, y);
    });
    // The loop below indexes both paths by the length of one, so unequal lengths must stop the
    // test here.
    ASSERT_EQ(byKey.size(), byFinger.size());
    ASSERT_GT(byKey.size(), 30u);
    for (size_t i = 0; i < byKey.size(); ++i)
        EXPECT_NEAR(byKey[i], byFinger[i], 1e-4f) << "frame " << i;
    // Two games in which nothing moved would agree as well, so this asks for real travel. The sign
    // makes both sides positive: -0.5 to the left times -1 is 0.5.
    EXPECT_GT(byKey.back() * dir, 0.3f) << "it steered";
}

INSTANTIATE_TEST_SUITE_P(KeyboardControls, KeySteering,
                         ::testing::Values(SteerCase{"Right", engine::Key::Right, 1},
                                           SteerCase{"D", engine::Key::D, 1},
                                           SteerCase{"Left", engine::Key::Left, -1},
                                           SteerCase{"A", engine::Key::A, -1}),
                         casename::ByName{});

TEST(KeyboardControls, EnterAndSpacePressTheMainButtonOfEachScreen) {
    KeyGame g;
    g.AcceptConsentToMenu();
    g.Key(Key::Enter); // PLAY
    EXPECT_EQ(g.Presses("Button_Start"), 1);
    EXPECT_TRUE(g.Visible("Manual"));
    // Sent without waiting, on purpose: the manual is up but its button is not, and the key must
    // not close it early.
    g.Key(Key::Space);
    EXPECT_TRUE(g.Visible("Manual")) << "GOT IT is not there yet";
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_CloseManual"); }));
    g.Key(Key::Space); // GOT IT
    EXPECT_FALSE(g.Visible("Manual"));
    ASSERT_TRUE(g.RunUntil([&] { return g.Rising(); }, 300));
    g.Key(Key::Enter);
    g.Key(Key::Space);
    EXPECT_FALSE(g.Visible("PauseOverlay")) << "a run has no main button";

    // The run and the triple offer both have to end first, hence the long limit of 3600.
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_BackToMenu"); }, 60 * 60));
    g.Key(Key::Enter); // MENU
    EXPECT_TRUE(g.Visible("Menu"));
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_UpgradeLength"); }));
    // The cap of 30 keeps the loop finite if the error never shows; the check after it then fails
    // the test.
    for (int i = 0; i < 30 && !g.Visible("Error"); ++i) { // buy until the coins run out
        ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_UpgradeLength"); }));
        g.Tap("Button_UpgradeLength");
    }
    ASSERT_TRUE(g.Visible("Error"));
    g.Key(Key::Enter); // OK
    EXPECT_FALSE(g.Visible("Error"));
    // With the dialog gone, the menu below must take presses again.
    EXPECT_TRUE(g.Pressable("Button_Start"));
}

TEST(KeyboardControls, EscapeClosesADialogAndGoesBackFromTheFinalGameOver) {
    KeyGame g;
    g.AcceptConsentToMenu();
    g.Tap("Button_Settings");
    ASSERT_TRUE(g.Visible("Settings"));
    g.Key(Key::Escape);
    EXPECT_FALSE(g.Visible("Settings"));
    g.Tap("Button_Manual");
    // Opened from the menu, the manual closes on Esc at once; the one before the first run,
    // further down, is given time to show its button.
    g.Key(Key::Escape);
    EXPECT_FALSE(g.Visible("Manual"));
    EXPECT_TRUE(g.Pressable("Button_Start")) << "the menu takes presses again";

    g.Tap("Button_Start");
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_CloseManual"); }));
    g.Key(Key::Escape);
    ASSERT_TRUE(g.RunUntil([&] { return g.Rising(); }, 300));
    g.Key(Key::Escape);
    EXPECT_TRUE(g.Visible("PauseOverlay")) << "in a run, Esc pauses";
    // The second Esc has to resume the run: if it stayed paused, the game over awaited next would
    // not come.
    g.Key(Key::Escape);
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_BackToMenu"); }, 60 * 60));
    g.Key(Key::Escape);
    EXPECT_TRUE(g.Visible("Menu"));
    EXPECT_FALSE(g.Visible("GameOver"));
}

// Esc on the consent tool: back from its options, then closed when reopened from settings, with
// the answer kept; never past a first answer.
TEST(KeyboardControls, EscapeGoesBackOnTheConsentScreensButNeverSkipsAFirstAnswer) {
    KeyGame g;
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Consent_AcceptAll"); }));
    g.Key(Key::Escape);
    EXPECT_TRUE(g.Pressable("Consent_AcceptAll")) << "no answer kept yet: Esc does not close it";
    g.Tap("Consent_Manage");
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Consent_Save"); }));
    g.Key(Key::Escape);
    EXPECT_TRUE(g.RunUntil([&] { return g.Pressable("Consent_AcceptAll"); })) << "back to the first screen";
    g.Tap("Consent_AcceptAll");
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Button_Start"); }));
    // Taken after the first answer, so that only what the reopened dialog adds is measured.
    const int answers = g.Count("consent_closed");
    g.Tap("Button_Settings");
    g.Tap("Button_PrivacyChoices");
    ASSERT_TRUE(g.RunUntil([&] { return g.Pressable("Consent_Close"); }));
    g.Key(Key::Escape);
    // The dialog may need some frames to go, so its absence is waited for before the count is
    // read.
    ASSERT_TRUE(g.RunUntil([&] { return !g.Visible("Consent_Dialog"); }));
    EXPECT_EQ(g.Count("consent_closed"), answers + 1) << "closed without answering again";
}

} // namespace
