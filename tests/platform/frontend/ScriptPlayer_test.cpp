#include <gtest/gtest.h>

#include "platform/engine/Engine.h"
#include "platform/frontend/ScriptPlayer.h"
#include "platform/scene/GameObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "tests/support/CaseName.h"

using namespace engine;

namespace {
// Plays the script frame by frame the way the runner does; returns the frames run.
int Play(Engine& e, ScriptPlayer& s, int maxFrames, std::vector<std::pair<long long, bool>>* held = nullptr) {
    int n = 0;
    while (n < maxFrames) {
        e.input().BeginFrame();
        if (!s.ApplyDue(e)) break;
        e.Frame(1.0 / 60);
        ++n;
        if (held) held->emplace_back(e.clock().frameCount(), e.input().pointerHeld());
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
        if (frame < 5 || frame >= 8) {
            EXPECT_FALSE(h) << frame;
        } else {
            EXPECT_TRUE(h) << frame;
        }
    }
    EXPECT_FLOAT_EQ(e.clock().timeScale(), 0.5f);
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
    button.SetActive(false);

    ScriptPlayer s;
    ASSERT_TRUE(s.LoadText("{\"do\":\"wait\",\"control\":\"Button_Late\",\"seconds\":2}\n"
                           "{\"do\":\"press\",\"control\":\"Button_Late\"}\n"
                           "{\"do\":\"wait\",\"control\":\"Button_Never\",\"seconds\":0.5}\n",
                           nullptr));
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(s.ApplyDue(e));
        e.Frame(1.0 / 60);
    }
    EXPECT_EQ(clicks, 0) << "held while the control is hidden";
    button.SetActive(true);
    Play(e, s, 100);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(e.errorCount(), 1) << "the control that never showed";
    EXPECT_TRUE(s.finished());
}

TEST(ScriptPlayer, QuitEndsThePlay) {
    Engine e;
    ScriptPlayer s;
    ASSERT_TRUE(s.LoadText(
        "{\"do\":\"run\",\"frames\":4}\n{\"do\":\"quit\"}\n{\"do\":\"run\",\"frames\":50}\n", nullptr));
    EXPECT_EQ(Play(e, s, 100), 4);
    EXPECT_TRUE(s.quitRequested());
}

TEST(ScriptPlayer, NumbersAtTheEdgesOfTheirRangesLoadExactly) {
    ScriptPlayer s;
    std::string error;
    ASSERT_TRUE(s.LoadText("{\"do\":\"run\",\"frames\":1e12}\n"
                           "{\"do\":\"run\",\"frames\":30.0,\"frame\":0}\n"
                           "{\"do\":\"pointer_down\",\"x\":-1e6,\"y\":1000000}\n"
                           "{\"do\":\"timescale\",\"value\":100,\"second\":1e9}\n",
                           &error))
        << error;
    ASSERT_EQ(s.actions().size(), 4u);
    EXPECT_EQ(s.actions()[0].runFrames, 1000000000000LL);
    EXPECT_EQ(s.actions()[1].runFrames, 30);
    EXPECT_EQ(s.actions()[1].atFrame, 0);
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

class ScriptPlayerBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptPlayerBadLine, IsRefusedWithItsLineNumber) {
    ScriptPlayer s;
    std::string error;
    EXPECT_FALSE(s.LoadText(std::string("{\"do\":\"run\",\"frames\":1}\n") + GetParam().text + "\n", &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    EXPECT_TRUE(s.actions().empty() || s.actions().size() == 1);
}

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
                "\"seconds\" must be"}),
    casename::ByName{});

TEST(Settings, UnknownKeysAndMistypedValuesAreRefused) {
    Settings s;
    s.Declare("n", Settings::Type::Int, "3", "a number");
    s.Declare("b", Settings::Type::Bool, "false", "a switch");
    std::string error;
    EXPECT_FALSE(s.Set("m", "1", &error));
    EXPECT_NE(error.find("unknown setting 'm'"), std::string::npos);
    EXPECT_FALSE(s.Set("n", "3x", &error));
    EXPECT_NE(error.find("integer"), std::string::npos);
    EXPECT_FALSE(s.Set("b", "maybe", &error));
    EXPECT_EQ(s.Int("n"), 3);
    EXPECT_TRUE(s.Set("n", "-12", &error));
    EXPECT_TRUE(s.Set("b", "true", &error));
    EXPECT_EQ(s.Int("n"), -12);
    EXPECT_TRUE(s.Bool("b"));
}
