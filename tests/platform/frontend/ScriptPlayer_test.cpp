/*
 * Checks the script player, which reads one JSON action per line and applies those that are due
 * before an engine frame: pointer and key input, presses on named controls, waits, captures, focus
 * changes, time scale and quitting. Play shows the order of calls it needs: BeginFrame, ApplyDue,
 * Frame, repeated until ApplyDue returns false or the script is finished. Most tests load a script
 * from text, play it on an engine and look at the input state, the trace or the error count. The
 * rest cover what the loader accepts and refuses, and the typed values of Settings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/engine/Engine.h"
#include "platform/frontend/FrontEnd.h"
#include "platform/frontend/Runner.h"
#include "platform/frontend/ScriptPlayer.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TraceLog.h"

using namespace engine;

namespace {
// Plays the script frame by frame the way the runner does; returns the frames run.
int Play(Engine& e, ScriptPlayer& s, int maxFrames, std::vector<std::pair<long long, bool>>* held = nullptr) {
    int n = 0;
    while (n < maxFrames) {
        e.input().BeginFrame();
        // Input is fed after BeginFrame so that it belongs to the coming frame. False means the
        // script has quit; that frame is neither run nor counted.
        if (!s.ApplyDue(e)) break;
        e.Frame(1.0 / 60);
        ++n;
        // Read after the frame, so the frame count is the number of the frame that has just used
        // this pointer state.
        if (held) held->emplace_back(e.clock().frameCount(), e.input().pointerHeld());
        // Asked only after the frame, so the last action still gets a frame in which to take
        // effect.
        if (s.finished()) break;
    }
    return n;
}
} // namespace

TEST(ScriptPlayer, ActionsApplyAtTheirFrameAndAfterRunWaits) {
    Engine e;
    ScriptPlayer s;
    std::string error;
    ASSERT_TRUE(s.LoadText("{\"do\":\"pointer_down\",\"x\":10,\"frame\":5}\n"
                           "# a comment\n"
                           "{\"do\":\"run\",\"frames\":3}\n"
                           "{\"do\":\"pointer_up\",\"x\":10}\n"
                           "{\"do\":\"timescale\",\"value\":0.5,\"second\":0.5}\n",
                           &error))
        << error;
    std::vector<std::pair<long long, bool>> held;
    Play(e, s, 100, &held);
    // Down before frame 5, the run lets frames 5..7 pass, up before frame 8.
    for (auto [frame, h] : held) {
        // The pointer_up has no frame of its own. It waits for the run, which starts at frame 5
        // and covers 3 frames, and so lands before frame 8.
        if (frame < 5 || frame >= 8) {
            EXPECT_FALSE(h) << frame;
        } else {
            EXPECT_TRUE(h) << frame;
        }
    }
    EXPECT_FLOAT_EQ(e.clock().timeScale(), 0.5f);
    // The time scale change is due at 0.5 s, about 30 frames in, so the play cannot have finished
    // sooner. The small margin covers rounding in the sum of the frame times.
    EXPECT_GE(e.clock().realtime(), 0.5 - 1e-9);
}

TEST(ScriptPlayer, WaitHoldsTheScriptUntilTheControlCanBePressedAndReportsWhenItNeverCan) {
    Engine e;
    e.scene().CreateObject("EventSystem").AddComponent<EventSystem>();
    GameObject& ui = e.scene().CreateObject("Canvas");
    ui.AddComponent<Canvas>();
    ui.AddComponent<GraphicRaycaster>();
    GameObject& button = e.scene().CreateObject("Button_Late", &ui);
    button.AddComponent<RectTransform>(Vector2{0, 0}, Vector2{200, 100});
    button.AddComponent<Image>();
    int clicks = 0;
    button.AddComponent<Button>().onClick = [&] { ++clicks; };
    // The control exists but cannot be pressed yet, which is what the first wait has to sit out.
    button.SetActive(false);

    ScriptPlayer s;
    ASSERT_TRUE(s.LoadText("{\"do\":\"wait\",\"control\":\"Button_Late\",\"seconds\":2}\n"
                           "{\"do\":\"press\",\"control\":\"Button_Late\"}\n"
                           "{\"do\":\"wait\",\"control\":\"Button_Never\",\"seconds\":0.5}\n",
                           nullptr));
    // 30 frames are 0.5 s, well inside the 2 s limit, so the wait is still open and has reported
    // nothing.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(s.ApplyDue(e));
        e.Frame(1.0 / 60);
    }
    EXPECT_EQ(clicks, 0) << "held while the control is hidden";
    button.SetActive(true);
    // With the button shown, the wait ends and the press follows. The last wait runs out after 0.5
    // s, about 30 frames, so 100 are enough.
    Play(e, s, 100);
    EXPECT_EQ(clicks, 1);
    // Only the second wait failed. Running out counts as an error but does not hold the script up,
    // as it still reaches its end.
    EXPECT_EQ(e.errorCount(), 1) << "the control that never showed";
    EXPECT_TRUE(s.finished());
}

TEST(ScriptPlayer, AWaitThatRunsOutSaysWhyOnTheProblemStreamAsWellAsInTheTrace) {
    Engine e;
    testtrace::TraceLog log;
    e.trace().SetListener([&](const nlohmann::json& j) { log.trace.push_back(j); });
    e.scene().CreateObject("EventSystem").AddComponent<EventSystem>();
    ScriptPlayer s;
    std::ostringstream problems;
    // The player is given a pointer to this stream, so the stream has to stay alive for as long as
    // the script is played.
    s.problems = &problems;
    ASSERT_TRUE(s.LoadText("{\"do\":\"run\",\"frames\":2}\n"
                           "{\"do\":\"wait\",\"control\":\"Button_Never\",\"seconds\":0.5}\n",
                           nullptr));
    Play(e, s, 100);
    // Script lines are counted from 1. Comparing the whole text also shows that the problem is
    // written once and not again in each later frame.
    EXPECT_EQ(problems.str(),
              "script line 2: control 'Button_Never' could not be pressed within 0.5 s: not found\n");
    ASSERT_EQ(log.Count("error"), 1);
    // The trace carries the same reason, without the word "script" in front and without the line
    // break.
    EXPECT_EQ(log.OfKind("error")[0]["what"],
              "line 2: control 'Button_Never' could not be pressed within 0.5 s: not found");
}

TEST(ScriptPlayer, KeysGoDownAndUpAndATapIsBothInOneFrame) {
    Engine e;
    ScriptPlayer s;
    std::string error;
    ASSERT_TRUE(s.LoadText("{\"do\":\"key_down\",\"key\":\"Left\",\"frame\":2}\n"
                           "{\"do\":\"key_up\",\"key\":\"Left\",\"frame\":4}\n"
                           "{\"do\":\"key\",\"key\":\"Escape\",\"frame\":6}\n",
                           &error))
        << error;
    struct Seen {
        bool leftDown, leftHeld, leftUp, escDown, escHeld, escUp;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 7; ++i) {
        e.input().BeginFrame();
        ASSERT_TRUE(s.ApplyDue(e));
        const Input& in = e.input();
        // Read between ApplyDue and Frame, when the actions of this frame are already in the input
        // state. The down and up flags last for one frame only, so each frame needs its own
        // record.
        seen.push_back({in.keyDown(Key::Left), in.keyHeld(Key::Left), in.keyUp(Key::Left),
                        in.keyDown(Key::Escape), in.keyHeld(Key::Escape), in.keyUp(Key::Escape)});
        e.Frame(1.0 / 60);
    }
    // Index i is game frame i + 1.
    EXPECT_TRUE(seen[1].leftDown && seen[1].leftHeld && !seen[1].leftUp);
    // Frame 3 lies between the two actions: the key is still held, but the down flag of frame 2 is
    // gone.
    EXPECT_TRUE(!seen[2].leftDown && seen[2].leftHeld);
    EXPECT_TRUE(seen[3].leftUp && !seen[3].leftHeld);
    EXPECT_FALSE(seen[4].leftHeld || seen[4].leftUp);
    // A tap sets both flags in one frame, and the key is already up again when it is read, so held
    // is false. Code that asks only keyHeld would miss it.
    EXPECT_TRUE(seen[5].escDown && seen[5].escUp && !seen[5].escHeld);
    EXPECT_FALSE(seen[6].escDown || seen[6].escUp);
}

TEST(ScriptPlayer, FocusActionsReachTheEngineAndCapturesAreTraced) {
    Engine e;
    testtrace::TraceLog log;
    e.trace().SetListener([&](const nlohmann::json& j) { log.trace.push_back(j); });
    ScriptPlayer s;
    // The first two actions name no time and follow no run, so a single ApplyDue carries out both.
    // The run keeps the return of focus back for a frame.
    ASSERT_TRUE(s.LoadText("{\"do\":\"focus\",\"focused\":false}\n"
                           "{\"do\":\"capture\",\"path\":\"/nonexistent/shot.png\"}\n"
                           "{\"do\":\"run\",\"frames\":1}\n"
                           "{\"do\":\"focus\",\"focused\":true}\n",
                           nullptr));
    e.input().BeginFrame();
    ASSERT_TRUE(s.ApplyDue(e));
    EXPECT_FALSE(e.focused());
    // The request is traced as soon as the action applies, before any frame has run and whether or
    // not the path can be written.
    ASSERT_EQ(log.Count("capture"), 1);
    EXPECT_EQ(log.OfKind("capture")[0]["path"], "/nonexistent/shot.png");
    Play(e, s, 10);
    EXPECT_TRUE(e.focused());
    // One line for losing focus and one for getting it back.
    EXPECT_EQ(log.Count("focus"), 2);
}

TEST(ScriptPlayer, QuitEndsThePlay) {
    Engine e;
    ScriptPlayer s;
    ASSERT_TRUE(s.LoadText(
        "{\"do\":\"run\",\"frames\":4}\n{\"do\":\"quit\"}\n{\"do\":\"run\",\"frames\":50}\n", nullptr));
    // The quit falls due after the 4 frames of the first run and ends the play before a fifth, so
    // the 50 frames behind it are never reached.
    EXPECT_EQ(Play(e, s, 100), 4);
    EXPECT_TRUE(s.quitRequested());
}

TEST(ScriptPlayer, ACaptureRightBeforeQuitIsStillWritten) {
    testfiles::TempDir dir("script-capture");
    const std::filesystem::path shot = std::filesystem::path(dir.path) / "last.png";
    Engine e;
    auto fe = MakeHeadlessFrontEnd(e);
    ScriptPlayer s;
    ASSERT_TRUE(s.LoadText("{\"do\":\"capture\",\"path\":\"" + shot.string() +
                               "\"}\n{\"do\":\"quit\"}\n{\"do\":\"run\",\"frames\":50}\n",
                           nullptr));
    RunOptions o;
    o.headless = true;
    o.script = &s;
    // Capture and quit fall due together, so the runner has to finish the picture before it stops.
    // This goes through the real runner because Play has no front end to write images.
    EXPECT_EQ(RunFrames(e, *fe, o), 1);
    EXPECT_TRUE(std::filesystem::exists(shot));
    EXPECT_TRUE(s.quitRequested());
}

TEST(ScriptPlayer, NumbersAtTheEdgesOfTheirRangesLoadExactly) {
    ScriptPlayer s;
    std::string error;
    // The script is only loaded and never played, so no engine is needed. 1e12 and 30.0 are
    // written as floating-point numbers but have whole values, so they are accepted as frame
    // counts.
    ASSERT_TRUE(s.LoadText("{\"do\":\"run\",\"frames\":1e12}\n"
                           "{\"do\":\"run\",\"frames\":30.0,\"frame\":0}\n"
                           "{\"do\":\"pointer_down\",\"x\":-1e6,\"y\":1000000}\n"
                           "{\"do\":\"timescale\",\"value\":100,\"second\":1e9}\n",
                           &error))
        << error;
    ASSERT_EQ(s.actions().size(), 4u);
    // Far beyond 32 bits, so the count has to be kept in a 64-bit integer all the way from the
    // JSON.
    EXPECT_EQ(s.actions()[0].runFrames, 1000000000000LL);
    EXPECT_EQ(s.actions()[1].runFrames, 30);
    EXPECT_EQ(s.actions()[1].atFrame, 0);
    // A million is below 2^24, up to which a float holds every whole number, so the coordinates
    // compare exactly.
    EXPECT_EQ(s.actions()[2].x, -1e6f);
    EXPECT_EQ(s.actions()[2].y, 1e6f);
    EXPECT_EQ(s.actions()[3].value, 100.0f);
    EXPECT_EQ(s.actions()[3].atSecond, 1e9);
}

struct BadLine {
    const char* name;
    const char* text;
    const char* expected; // part of the message
};
using casename::PrintTo;

// The using declaration above puts PrintTo into BadLine's own namespace, which is where GoogleTest
// looks for a printer for the parameter type.
class ScriptPlayerBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptPlayerBadLine, IsRefusedWithItsLineNumber) {
    ScriptPlayer s;
    std::string error;
    // A good line goes first, so the number 2 in the message proves that lines are counted and not
    // just assumed.
    EXPECT_FALSE(s.LoadText(std::string("{\"do\":\"run\",\"frames\":1}\n") + GetParam().text + "\n", &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    // The player may keep the good action or drop everything, but nothing of the bad line may be
    // left.
    EXPECT_TRUE(s.actions().empty() || s.actions().size() == 1);
}

// Only the first text is malformed JSON; the others parse and fail on their shape, a missing
// field, a type or a range. 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit
// integer but not a signed one. 1e39 is a fine double but lies above the largest float, about
// 3.4e38. "Esc" fails because key names must match in full, as in "Escape".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptPlayerBadLine,
    ::testing::Values(
        BadLine{"NotJson", "{not json", "not valid JSON"}, BadLine{"NotAnObject", "[1,2]", "JSON object"},
        BadLine{"WithoutAnAction", "{\"x\":1}", "missing \"do\""},
        BadLine{"UnknownAction", "{\"do\":\"jump\"}", "unknown action"},
        BadLine{"PressWithoutAControl", "{\"do\":\"press\"}", "needs \"control\""},
        BadLine{"RunWithoutFrames", "{\"do\":\"run\"}", "positive"},
        BadLine{"WaitWithoutSeconds", "{\"do\":\"wait\",\"control\":\"B\"}", "positive \"seconds\""},
        BadLine{"PointerAtAWord", "{\"do\":\"pointer_down\",\"x\":\"left\"}", "must be a number"},
        BadLine{"NegativeTimeScale", "{\"do\":\"timescale\",\"value\":-1}", "from 0 to 100, not -1"},
        // Numbers past their field's type would convert to undefined values.
        BadLine{"FramesPastAnyInteger", "{\"do\":\"run\",\"frames\":1e300}",
                "\"frames\" must be a whole number"},
        BadLine{"FramesPastTheSignedRange", "{\"do\":\"run\",\"frames\":18446744073709551615}",
                "\"frames\" must be a whole number"},
        BadLine{"FractionOfAFrame", "{\"do\":\"run\",\"frames\":2.5}", "whole number"},
        BadLine{"NegativeFrame", "{\"do\":\"quit\",\"frame\":-3}", "\"frame\" must be"},
        BadLine{"SecondPastAnyRun", "{\"do\":\"quit\",\"second\":1e300}", "\"second\" must be"},
        BadLine{"PointerPastAnyFloat", "{\"do\":\"pointer_down\",\"x\":1e39}", "\"x\" must be a number"},
        BadLine{"HugeTimeScale", "{\"do\":\"timescale\",\"value\":1e300}", "\"value\" must be"},
        BadLine{"WaitPastAnyRun", "{\"do\":\"wait\",\"control\":\"B\",\"seconds\":1e300}",
                "\"seconds\" must be"},
        BadLine{"KeyWithoutAName", "{\"do\":\"key\"}", "needs \"key\""},
        BadLine{"UnknownKey", "{\"do\":\"key_down\",\"key\":\"Esc\"}", "unknown key \"Esc\" (one of Left,"},
        BadLine{"KeyNamedByANumber", "{\"do\":\"key_up\",\"key\":27}", "needs \"key\""},
        BadLine{"FocusWithoutItsState", "{\"do\":\"focus\"}", "\"focused\": true or false"},
        BadLine{"FocusAsAWord", "{\"do\":\"focus\",\"focused\":\"no\"}", "\"focused\": true or false"}),
    casename::ByName{});

TEST(Settings, UnknownKeysAndMistypedValuesAreRefused) {
    Settings s;
    // Defaults are given as text, like the values passed to Set, and the declared type decides how
    // the text is read.
    s.Declare("n", Settings::Type::Int, "3", "a number");
    s.Declare("b", Settings::Type::Bool, "false", "a switch");
    std::string error;
    EXPECT_FALSE(s.Set("m", "1", &error));
    EXPECT_NE(error.find("unknown setting 'm'"), std::string::npos);
    // The whole text has to be a number; "3x" is refused and not read as 3 with the rest ignored.
    EXPECT_FALSE(s.Set("n", "3x", &error));
    EXPECT_NE(error.find("integer"), std::string::npos);
    EXPECT_FALSE(s.Set("b", "maybe", &error));
    // A refused Set leaves the value alone, so the default is still there.
    EXPECT_EQ(s.Int("n"), 3);
    EXPECT_TRUE(s.Set("n", "-12", &error));
    EXPECT_TRUE(s.Set("b", "true", &error));
    EXPECT_EQ(s.Int("n"), -12);
    EXPECT_TRUE(s.Bool("b"));
}
