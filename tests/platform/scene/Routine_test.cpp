/*
 * Runs coroutines on a component through engine frames and checks when their steps run and what
 * ends them. Runner's routines write to a log that the fixture owns, and FrameGuard reports when a
 * coroutine frame is destroyed. Starting a routine runs it up to its first unfinished wait inside
 * the call; after that it advances only as the fixture's Frames steps the engine by 1/60 s at a
 * time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "tests/support/CaseName.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;

// Sets a flag when the coroutine frame holding it is destroyed.
struct FrameGuard {
    // Points outside the coroutine frame, since the flag is read after the guard is gone.
    bool* freed;
    ~FrameGuard() { *freed = true; }
};

class Runner : public Component {
public:
    explicit Runner(std::vector<std::string>* l) : log(*l) {}
    std::vector<std::string>& log; // kept by the fixture, so it survives the component
    // The second wait is about 60,000 frames long, far more than a test runs, so this routine
    // never finishes by itself. If freed is set, something stopped it.
    Routine Steps(bool* freed) {
        FrameGuard guard{freed};
        log.push_back("first");
        co_await NextFrame{};
        log.push_back("second");
        co_await WaitForSeconds(1000);
        log.push_back("never");
    }
    Routine Scaled(double s) {
        co_await WaitForSeconds(s);
        log.push_back("scaled");
    }
    Routine Real(double s) {
        co_await WaitForSecondsRealtime(s);
        log.push_back("real");
    }
    Routine Until(bool* flag) {
        co_await WaitUntil([flag] { return *flag; });
        log.push_back("until");
    }
    // Takes a pointer because the handle is assigned only once StartRoutine has returned. The
    // first wait puts the stop in a later frame, when *self is filled in.
    Routine StopsItself(RoutineHandle* self) {
        co_await NextFrame{};
        StopRoutine(*self);
        log.push_back("after stop"); // the step still finishes
        co_await NextFrame{};
        log.push_back("never");
    }
    // The parameter is taken by value, so the coroutine frame holds a copy of its own that
    // outlives the caller's argument.
    Routine HoldsShared(std::shared_ptr<int> shared, bool* flag) {
        std::shared_ptr<int> local = shared;
        // The condition captures this raw pointer rather than the shared one, which would add to
        // the count being tested.
        int* raw = local.get();
        co_await WaitUntil([flag, raw] { return *flag && *raw == 1; });
        log.push_back("count " + std::to_string(local.use_count()));
    }
    // The wait moves the throw out of StartRoutine and into an engine frame.
    Routine Throws() {
        co_await NextFrame{};
        throw std::runtime_error("boom");
    }
};

// Members are built in order and destroyed in reverse, so the flags and the log must stay above
// the engine: tearing it down can free a waiting routine, whose guard then writes its flag. obj
// and r refer into the engine's scene and must stay below it.
struct RoutineTest : ::testing::Test {
    bool freed = false, freedA = false, freedB = false; // outlive the engine and its frames
    std::vector<std::string> log;
    Engine e;
    GameObject& obj = e.scene().CreateObject("runner");
    Runner& r = obj.AddComponent<Runner>(&log);
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            e.Frame(kFrame);
    }
};
} // namespace

TEST_F(RoutineTest, FirstStepRunsInsideTheStartCall) {
    RoutineHandle h = r.StartRoutine(r.Steps(&freed));
    ASSERT_EQ(r.log, std::vector<std::string>{"first"});
    EXPECT_FALSE(h.done());
    Frames(1);
    EXPECT_EQ(r.log.back(), "second");
}

// One way to end a routine. The stops are lambdas without captures, so they fit a plain function
// pointer and get all they need from the fixture and the handle.
struct StopCase {
    const char* name;
    void (*stop)(RoutineTest&, RoutineHandle&);
};
using casename::PrintTo;

class RoutineStopTest : public RoutineTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RoutineStopTest, RoutineEndsAndFreesItsFrame) {
    RoutineHandle h = r.StartRoutine(r.Steps(&freed));
    GetParam().stop(*this, h);
    // Checked before any further frame runs, so the coroutine frame has to be freed by the stop
    // itself.
    EXPECT_TRUE(freed);
    EXPECT_TRUE(h.done());
    // A routine still alive would log "second" in the first of these frames.
    Frames(3);
    // Reads the fixture's log and not r.log, because one of the cases has destroyed the component.
    EXPECT_EQ(log, std::vector<std::string>{"first"});
}

INSTANTIATE_TEST_SUITE_P(
    Stops, RoutineStopTest,
    ::testing::Values(
        StopCase{"ByHandle", [](RoutineTest& t, RoutineHandle& h) { t.r.StopRoutine(h); }},
        StopCase{"AllOfTheComponent", [](RoutineTest& t, RoutineHandle&) { t.r.StopAllRoutines(); }},
        StopCase{"ComponentDisabled", [](RoutineTest& t, RoutineHandle&) { t.r.SetEnabled(false); }},
        StopCase{"ObjectDeactivated", [](RoutineTest& t, RoutineHandle&) { t.obj.SetActive(false); }},
        StopCase{"ObjectDestroyed",
                 [](RoutineTest& t, RoutineHandle&) {
                     t.e.scene().Destroy(t.obj);
                     t.e.Frame(kFrame); // deletion happens at the end of the frame
                 }}),
    casename::ByName{});

TEST_F(RoutineTest, StoppingByHandleLeavesOtherRoutinesRunning) {
    RoutineHandle a = r.StartRoutine(r.Steps(&freedA));
    RoutineHandle b = r.StartRoutine(r.Steps(&freedB));
    r.StopRoutine(a);
    EXPECT_TRUE(freedA);
    EXPECT_FALSE(freedB);
    EXPECT_FALSE(b.done());
}

TEST_F(RoutineTest, ScaledWaitsStandStillAndRealWaitsGoOnUnderTimeScaleZero) {
    RoutineHandle s = r.StartRoutine(r.Scaled(0.5));
    RoutineHandle rt = r.StartRoutine(r.Real(0.5));
    Time::SetTimeScale(0);
    // One second of real time, twice what the real wait needs, while scaled time does not move at
    // all.
    Frames(60);
    EXPECT_EQ(r.log, std::vector<std::string>{"real"});
    EXPECT_FALSE(s.done());
    Time::SetTimeScale(1);
    // Half a second is 30 frames; the extra one leaves room for rounding in the sum of 1/60 steps.
    Frames(31);
    EXPECT_EQ(r.log, (std::vector<std::string>{"real", "scaled"}));
}

TEST_F(RoutineTest, WaitUntilEndsAtOnceWhenAlreadyTrueAndOtherwiseWhenItBecomesTrue) {
    bool flag = true;
    (void)r.StartRoutine(r.Until(&flag));
    // No frame has run yet: a condition already true does not suspend the routine.
    EXPECT_EQ(r.log, std::vector<std::string>{"until"});
    flag = false;
    (void)r.StartRoutine(r.Until(&flag));
    Frames(5);
    EXPECT_EQ(r.log.size(), 1u);
    flag = true;
    Frames(1);
    EXPECT_EQ(r.log.size(), 2u);
}

TEST_F(RoutineTest, SharedStateOfAWaitingRoutineKeepsItsCountAcrossTheWait) {
    auto shared = std::make_shared<int>(1);
    bool flag = false;
    (void)r.StartRoutine(r.HoldsShared(shared, &flag));
    EXPECT_EQ(shared.use_count(), 3); // ours, the parameter, the local
    Frames(2);
    flag = true;
    Frames(1);
    // Counted inside the routine after its wait, when the same three owners must still be there.
    EXPECT_EQ(log.back(), "count 3");
    // The finished routine's frame is gone, and its parameter and local with it.
    EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(RoutineTest, ARoutineStoppedDuringItsOwnStepFinishesThatStepOnly) {
    RoutineHandle self;
    self = r.StartRoutine(r.StopsItself(&self));
    // The stop comes in the first frame; the others would log "never" if the routine were resumed
    // again.
    Frames(3);
    EXPECT_EQ(r.log, std::vector<std::string>{"after stop"});
    EXPECT_EQ(r.routineCount(), 0u);
}

TEST_F(RoutineTest, AnUncaughtErrorIsReportedTracedAndEndsTheRoutine) {
    std::vector<nlohmann::json> errors;
    e.trace().SetListener([&](const nlohmann::json& j) {
        if (j["k"] == "error") errors.push_back(j);
    });
    RoutineHandle h = r.StartRoutine(r.Throws());
    // The throw comes in the first frame, and the engine still runs the second.
    Frames(2);
    EXPECT_TRUE(h.done());
    EXPECT_EQ(e.errorCount(), 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["what"], "boom");
}

TEST_F(RoutineTest, AnInactiveComponentCannotStartARoutine) {
    r.SetEnabled(false);
    // Calling Steps only creates the coroutine, and its body waits for StartRoutine to run it.
    // Here that is refused, so not even "first" is logged and the handle comes back already done.
    RoutineHandle h = r.StartRoutine(r.Steps(&freed));
    EXPECT_TRUE(h.done());
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.routineCount(), 0u);
}
