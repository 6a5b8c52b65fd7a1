// GoRotate's routine through the engine's frames: its angle per step on game or real time, and
// its end when the target goes.
#include <gtest/gtest.h>

#include "gadgets/GoRotate.h"
#include "platform/scene/Scene.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestWorld.h"

using namespace engine;
using casename::PrintTo;

namespace {

// One case for Rotate: its arguments, the time scale and the signed Z angle expected. Clockwise
// counts as negative, so 90 degrees a second over 0.5 s gives -45 clockwise and +45 the other way.
struct TurnRow {
    const char* name;
    float speed;
    bool clockwise;
    bool unscaled;
    float timeScale;
    float degrees; // after half a second of real time
};

class GoRotateTurn : public ::testing::TestWithParam<TurnRow> {};

TEST_P(GoRotateTurn, HalfASecondTurnsTheTargetBySpeedTimesItsClock) {
    const TurnRow& row = GetParam();
    testworld::TestWorld w("gorotate");
    GoRotate& rotate = w.e().scene().CreateObject("Hub").AddComponent<GoRotate>();
    GameObject& target = w.e().scene().CreateObject("Target");
    w.RunFrames(1);
    // Set before either timed frame, so both steps run under it. At scale 0.5 each 0.25 s frame
    // counts as 0.125 s, which makes 90 * 0.25 = 22.5 degrees in all; the unscaled row turns its
    // full 45 degrees even at scale 0.
    Time::SetTimeScale(row.timeScale);
    // Two steps of 0.25 s: the first runs inside the start with the frame's step just taken.
    w.e().Frame(0.25);
    RoutineHandle h = rotate.StartRoutine(rotate.Rotate(&target, row.speed, row.clockwise, row.unscaled));
    w.e().Frame(0.25);
    EXPECT_NEAR(target.transform().localRotation.ZDegrees(), row.degrees, 1e-3);
    // With the target still active the routine has no reason to end, so it is still running after
    // the measured turn.
    EXPECT_FALSE(h.done());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GoRotateTurn,
    ::testing::Values(TurnRow{"ClockwiseNinetyTurnsMinusFortyFive", 90, true, false, 1, -45},
                      TurnRow{"CounterClockwiseTurnsPlus", 90, false, false, 1, 45},
                      TurnRow{"UnscaledTurnsWhileTimeStandsStill", 90, true, true, 0, -45},
                      TurnRow{"ScaledStandsStillAtTimeScaleZero", 90, true, false, 0, 0},
                      TurnRow{"HalfTimeScaleHalvesTheTurn", 90, false, false, 0.5f, 22.5f}),
    casename::ByName{});

TEST(GoRotate, EndsWhenTheTargetIsSwitchedOffAndDoesNotComeBackWithIt) {
    testworld::TestWorld w("gorotate");
    GoRotate& rotate = w.e().scene().CreateObject("Hub").AddComponent<GoRotate>();
    GameObject& target = w.e().scene().CreateObject("Target");
    w.RunFrames(1);
    RoutineHandle h = rotate.StartRoutine(rotate.Rotate(&target, 90, false, false));
    w.RunFrames(3);
    target.SetActive(false);
    w.RunFrames(1);
    EXPECT_TRUE(h.done());
    // Read only once the routine is done, so the exact comparison below fails if switching the
    // target on again resumes the turning.
    const float angle = target.transform().localRotation.ZDegrees();
    target.SetActive(true);
    w.RunFrames(5);
    EXPECT_EQ(target.transform().localRotation.ZDegrees(), angle);
}

TEST(GoRotate, EndsQuietlyWhenTheTargetIsDestroyed) {
    testworld::TestWorld w("gorotate");
    GoRotate& rotate = w.e().scene().CreateObject("Hub").AddComponent<GoRotate>();
    GameObject& target = w.e().scene().CreateObject("Target");
    w.RunFrames(1);
    RoutineHandle h = rotate.StartRoutine(rotate.Rotate(&target, 90, false, false));
    // No frame runs between the start and this, so the routine has to notice the missing target at
    // a later step and end there without an engine error.
    w.e().scene().Destroy(target);
    w.RunFrames(3);
    EXPECT_TRUE(h.done());
    EXPECT_EQ(w.e().errorCount(), 0);
}

} // namespace
