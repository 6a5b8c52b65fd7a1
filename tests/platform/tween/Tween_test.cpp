/*
 * Checks easing curves as plain functions, then runs tweens on an object's scale inside a live
 * engine. A test starts a tween, steps frames, and looks at the scale, at how often the completion
 * callback ran and at how many tweens the manager still counts as active. Frames last 1/60 s, so a
 * 0.05 s tween takes about three. The later tests disturb tweens by freezing time, destroying a
 * target, killing a tween or throwing from a callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/tween/Tween.h"
#include "platform/tween/TweenManager.h"
#include "tests/support/CaseName.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;

struct TweenTest : ::testing::Test {
    Engine e;
    // Created from e, so it must be declared after it. It starts at scale 1, which the tests count
    // on.
    GameObject& obj = e.scene().CreateObject("target");
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e.Frame(kFrame);
    }
};
} // namespace

TEST(Ease, InOutBackOvershootsBothEndsAndPassesTheMiddle) {
    struct Point {
        float t, value;
    };
    // The curve is symmetric about (0.5, 0.5), so the values at 0.25 and 0.75 add up to 1:
    // -0.099682 + 1.099682.
    for (Point p :
         {Point{0, 0}, Point{0.25f, -0.099682f}, Point{0.5f, 0.5f}, Point{0.75f, 1.099682f}, Point{1, 1}}) {
        SCOPED_TRACE(p.t);
        EXPECT_NEAR(EaseEvaluate(Ease::InOutBack, p.t), p.value, 1e-5f);
    }
}

TEST(Ease, EveryCurveStartsAtZeroEndsAtOneAndClampsProgress) {
    // Relies on the enum running from 0 without gaps and ending with InOutBounce; a curve added
    // after that would not be covered.
    for (int i = 0; i <= static_cast<int>(Ease::InOutBounce); ++i) {
        const Ease ease = static_cast<Ease>(i);
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(EaseEvaluate(ease, 0), 0);
        EXPECT_FLOAT_EQ(EaseEvaluate(ease, 1), 1);
        EXPECT_FLOAT_EQ(EaseEvaluate(ease, -3), 0);
        EXPECT_FLOAT_EQ(EaseEvaluate(ease, 7), 1);
    }
}

TEST(Ease, OutCurvesMirrorTheirInCurvesAndInOutCurvesAreSymmetric) {
    struct Family {
        Ease in, out, inOut;
    };
    const Family families[] = {
        {Ease::InSine, Ease::OutSine, Ease::InOutSine},
        {Ease::InQuad, Ease::OutQuad, Ease::InOutQuad},
        {Ease::InCubic, Ease::OutCubic, Ease::InOutCubic},
        {Ease::InQuart, Ease::OutQuart, Ease::InOutQuart},
        {Ease::InQuint, Ease::OutQuint, Ease::InOutQuint},
        {Ease::InExpo, Ease::OutExpo, Ease::InOutExpo},
        {Ease::InCirc, Ease::OutCirc, Ease::InOutCirc},
        {Ease::InBack, Ease::OutBack, Ease::InOutBack},
        {Ease::InElastic, Ease::OutElastic, Ease::InOutElastic},
        {Ease::InBounce, Ease::OutBounce, Ease::InOutBounce},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(static_cast<int>(f.in));
        for (float t : {0.1f, 0.3f, 0.45f, 0.7f, 0.9f}) {
            // For the quadratic pair at 0.3, the out curve gives 1 - 0.7 × 0.7 = 0.51. The in-out
            // curve mirrors itself instead: 0.18 at 0.3 and 0.82 at 0.7.
            EXPECT_NEAR(EaseEvaluate(f.out, t), 1 - EaseEvaluate(f.in, 1 - t), 1e-4f) << t;
            EXPECT_NEAR(EaseEvaluate(f.inOut, t), 1 - EaseEvaluate(f.inOut, 1 - t), 1e-4f) << t;
        }
    }
}

struct LoopCase {
    const char* name;
    int loops;
    LoopType type;
    // True when an even number of Yoyo passes brings the value back; loops counts single passes,
    // not round trips.
    bool endsAtStart;
};
using casename::PrintTo;

// TweenTest already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class TweenLoopTest : public TweenTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(TweenLoopTest, EndsOnTheRightValueAfterReachingTheTargetAndCallsBackOnce) {
    const LoopCase& c = GetParam();
    const Vector3 start{1, 1, 1}, to{2, 3, 1};
    obj.transform().localScale = start;
    int completed = 0;
    Tween t = e.tweens().Scale(obj, to, 0.06f).SetLoops(c.loops, c.type).OnComplete([&] { ++completed; });
    float highest = 0;
    // A pass of 0.06 s ends between the third and fourth frame, and three passes take 0.18 s, well
    // within these 30 frames (0.5 s).
    for (int i = 0; i < 30; ++i) {
        Frames(1);
        highest = std::max(highest, obj.transform().localScale.x);
    }
    // A Yoyo can turn between two frames, so the sampled peak may fall short of 2.
    EXPECT_GT(highest, 1.9f); // it went all the way out at least once
    EXPECT_EQ(obj.transform().localScale, c.endsAtStart ? start : to);
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(t.active());
    EXPECT_EQ(e.tweens().activeCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loops, TweenLoopTest,
                         ::testing::Values(LoopCase{"Once", 1, LoopType::Restart, false},
                                           LoopCase{"RestartTwice", 2, LoopType::Restart, false},
                                           LoopCase{"YoyoTwice", 2, LoopType::Yoyo, true},
                                           LoopCase{"YoyoThrice", 3, LoopType::Yoyo, false}),
                         casename::ByName{});

TEST_F(TweenTest, TimeScaleZeroFreezesATweenUntilTimeRunsAgain) {
    int completed = 0;
    e.tweens().Scale(obj, {2, 2, 2}, 0.1f).OnComplete([&] { ++completed; });
    Frames(2);
    const Vector3 frozen = obj.transform().localScale;
    ASSERT_GT(frozen.x, 1.0f);
    e.clock().SetTimeScale(0);
    Frames(60);
    EXPECT_EQ(obj.transform().localScale, frozen);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(e.tweens().activeCount(), 1u);
    e.clock().SetTimeScale(1);
    // The tween needs six frames in all and two ran before the freeze, so ten are enough for the
    // rest.
    Frames(10);
    EXPECT_EQ(obj.transform().localScale, Vector3(2, 2, 2));
    EXPECT_EQ(completed, 1);
}

TEST_F(TweenTest, DestroyedTargetDropsTheTweenWithoutCallingBack) {
    int completed = 0;
    Tween t = e.tweens().Scale(obj, {2, 2, 2}, 0.1f).OnComplete([&] { ++completed; });
    Frames(1);
    e.scene().Destroy(obj);
    // Longer than the tween would have lasted, so a late callback would show. obj dangles after
    // these frames.
    Frames(20);
    EXPECT_EQ(completed, 0);
    EXPECT_FALSE(t.active());
    EXPECT_EQ(e.tweens().activeCount(), 0u);
}

TEST_F(TweenTest, KilledTweenStopsWhereItIsWithoutCallingBack) {
    int completed = 0;
    Tween t = Tween::Scale(obj, {2, 2, 2}, 0.1f).SetEase(Ease::Linear).OnComplete([&] { ++completed; });
    Frames(2);
    t.Kill();
    const Vector3 stopped = obj.transform().localScale;
    Frames(20);
    EXPECT_EQ(obj.transform().localScale, stopped);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(e.tweens().activeCount(), 0u);
    t.Kill(); // harmless once over
    t.SetEase(Ease::InBack);
}

TEST_F(TweenTest, CallbacksMayStartTweensAndDestroyOtherTargetsOfTheSameFrame) {
    GameObject& other = e.scene().CreateObject("other");
    int otherCompleted = 0, chainedCompleted = 0;
    // Same length: both finish in the same Advance, the first callback destroying the second target.
    e.tweens().Scale(obj, {2, 2, 2}, 0.05f).OnComplete([&] {
        // Destruction waits for the end of the frame, so the second target still exists when its
        // tween finishes, yet that tween must already treat it as gone.
        e.scene().Destroy(other);
        // Adds a tween while the manager is still advancing the others, so the manager must
        // withstand growth during that pass.
        e.tweens().Scale(obj, {1, 1, 1}, 0.05f).OnComplete([&] { ++chainedCompleted; });
    });
    e.tweens().Scale(other, {3, 3, 3}, 0.05f).OnComplete([&] { ++otherCompleted; });
    Frames(30);
    EXPECT_EQ(otherCompleted, 0);
    EXPECT_EQ(chainedCompleted, 1);
    EXPECT_EQ(obj.transform().localScale, Vector3(1, 1, 1));
}

TEST_F(TweenTest, ThrowingCallbackIsReportedAndOtherTweensGoOn) {
    GameObject& other = e.scene().CreateObject("other");
    std::string reported;
    e.trace().SetListener([&](const nlohmann::json& ev) {
        if (ev["k"] == "error")
            reported = ev["where"].get<std::string>() + ": " + ev["what"].get<std::string>();
    });
    int otherCompleted = 0;
    e.tweens().Scale(obj, {2, 2, 2}, 0.05f).OnComplete([] { throw std::runtime_error("pop"); });
    e.tweens().Scale(other, {2, 2, 2}, 0.05f).OnComplete([&] { ++otherCompleted; });
    Frames(10);
    EXPECT_EQ(reported, "tween callback: pop");
    // One error, not one per frame: the tween whose callback threw is over and does not call it
    // again.
    EXPECT_EQ(e.errorCount(), 1);
    EXPECT_EQ(otherCompleted, 1);
}

TEST_F(TweenTest, EndlessLoopRunsUntilItsTargetsTweensAreKilled) {
    e.tweens().Scale(obj, {2, 2, 2}, 0.05f).SetLoops(-1, LoopType::Yoyo);
    Frames(600);
    EXPECT_EQ(e.tweens().activeCount(), 1u);
    EXPECT_EQ(e.tweens().KillTweensOf(obj), 1);
    // The count is checked after another frame, so removal may wait until the manager next
    // advances.
    Frames(1);
    EXPECT_EQ(e.tweens().activeCount(), 0u);
}
