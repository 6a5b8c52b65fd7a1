// The app's pause freezes the scene's frame loop, as another screen in front of an app on a phone
// does, while what covers it keeps running through the frame hooks.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/tween/TweenManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"

using namespace engine;

namespace {

constexpr double kFrame = 1.0 / 60;

// The counts live in the test and not in the component, so a test can copy them and compare before
// and after a pause.
struct Counts {
    int starts = 0, fixedUpdates = 0, updates = 0, lateUpdates = 0, routineSteps = 0;
};

class Probe : public Component {
public:
    explicit Probe(Counts* c) : c_(*c) {}
    void Start() override {
        ++c_.starts;
        // The routine begins only in Start, so a component whose Start is still due makes no
        // routine steps either.
        StartRoutine(EveryFrame());
    }
    void FixedUpdate() override { ++c_.fixedUpdates; }
    void Update() override { ++c_.updates; }
    void LateUpdate() override { ++c_.lateUpdates; }

private:
    Routine EveryFrame() {
        for (;;) {
            // Waiting comes before counting, so a step is counted only once a later frame has
            // resumed the routine.
            co_await NextFrame{};
            ++c_.routineSteps;
        }
    }
    Counts& c_;
};

void RunFrames(Engine& e, int frames) {
    for (int i = 0; i < frames; ++i)
        e.Frame(kFrame);
}

} // namespace

TEST(EnginePause, PausedFramesRunNoGameWorkAndHoldScaledTimeWhileTheRealClockGoesOn) {
    Engine e;
    Counts probe, joiner;
    e.scene().CreateObject("Probe").AddComponent<Probe>(&probe);
    GameObject& ball = e.scene().CreateObject("Ball");
    ball.AddComponent<Rigidbody2D>();
    ball.AddComponent<CircleCollider2D>(0.5f);
    GameObject& box = e.scene().CreateObject("Box");
    // Ten seconds is far longer than the test runs, so the tween is still under way at the pause
    // and has growth left to show after it.
    e.tweens().Scale(box, {3, 3, 3}, 10);
    RunFrames(e, 30);

    e.SetPaused(true);
    ASSERT_TRUE(e.paused());
    // A copy, because the component goes on writing to probe itself.
    const Counts before = probe;
    const double gameClock = e.clock().time(), realClock = e.clock().realtime();
    const int64_t frames = e.clock().frameCount(), steps = e.clock().fixedStepCount();
    const float ballY = ball.transform().position().y, boxScale = box.transform().localScale.x;
    e.scene().CreateObject("Joiner").AddComponent<Probe>(&joiner); // its Start is due while paused
    int tasks = 0;
    e.mainThread().Post([&] { ++tasks; });
    // Starts at -1, so a 0 later shows that the hook really ran and read a scaled delta of zero.
    float scaledDtSeen = -1;
    const uint64_t hook = e.AddFrameHook([&](double) { scaledDtSeen = Time::deltaTime(); });
    RunFrames(e, 30);

    // Each quantity is turned into a double, so counters, clocks and positions go through the same
    // comparison.
    struct Held {
        const char* what;
        double before, after;
    };
    const Held held[] = {
        {"Start of a component added while paused", 0, double(joiner.starts)},
        {"FixedUpdate", double(before.fixedUpdates), double(probe.fixedUpdates)},
        {"Update", double(before.updates), double(probe.updates)},
        {"LateUpdate", double(before.lateUpdates), double(probe.lateUpdates)},
        {"routine steps", double(before.routineSteps), double(probe.routineSteps)},
        {"main-thread tasks", 0, double(tasks)},
        {"fixed steps", double(steps), double(e.clock().fixedStepCount())},
        {"physics (a falling ball)", ballY, ball.transform().position().y},
        {"tweens", boxScale, box.transform().localScale.x},
        {"game clock", gameClock, e.clock().time()},
    };
    // Equality is exact on purpose: even a tiny drift would mean that some work was done during
    // the pause.
    for (const Held& h : held)
        EXPECT_EQ(h.after, h.before) << h.what << " moved while paused";
    EXPECT_EQ(scaledDtSeen, 0.0f);
    // The real clock gains 30 / 60 = 0.5 s although the game clock stood still.
    EXPECT_NEAR(e.clock().realtime(), realClock + 30 * kFrame, 1e-9);
    EXPECT_EQ(e.clock().frameCount(), frames + 30);

    e.SetPaused(false);
    RunFrames(e, 3);
    // Work that fell due during the pause is put off, not dropped, and then runs exactly once.
    EXPECT_EQ(joiner.starts, 1);
    EXPECT_EQ(tasks, 1);
    EXPECT_GT(probe.updates, before.updates);
    EXPECT_GT(probe.fixedUpdates, before.fixedUpdates);
    EXPECT_GT(probe.routineSteps, before.routineSteps);
    EXPECT_LT(ball.transform().position().y, ballY);
    EXPECT_GT(box.transform().localScale.x, boxScale);
    // Only the 3 frames since the resume count, 0.05 s, and not the 0.5 s spent paused.
    EXPECT_NEAR(e.clock().time(), gameClock + 3 * kFrame, 1e-6) << "the pause is not made up for";
    EXPECT_GT(scaledDtSeen, 0.0f);
    e.RemoveFrameHook(hook);
}

TEST(EnginePause, TasksPostedWhilePausedWaitAndRunInOrderAfterResumeWhileUiThreadTasksGoOn) {
    Engine e;
    std::vector<std::string> ran;
    e.SetPaused(true);
    e.mainThread().Post([&] { ran.push_back("main 1"); });
    e.uiThread().Post([&] { ran.push_back("ui"); });
    e.mainThread().Post([&] { ran.push_back("main 2"); });
    RunFrames(e, 5);
    // The two queues are separate: the UI task runs although a main-thread task was posted before
    // it.
    EXPECT_EQ(ran, std::vector<std::string>{"ui"});

    e.SetPaused(false);
    e.Frame(kFrame);
    EXPECT_EQ(ran, (std::vector<std::string>{"ui", "main 1", "main 2"}));
}

TEST(EngineFrameHook, RunsEveryFramePausedOrNotWithTheRealFrameTime) {
    Engine e;
    std::vector<double> seen;
    const uint64_t id = e.AddFrameHook([&](double realDt) { seen.push_back(realDt); });
    e.Frame(0.01);
    e.SetPaused(true);
    e.Frame(0.02);
    e.SetPaused(false);
    e.Frame(0.03);
    e.RemoveFrameHook(id);
    e.Frame(0.04);
    // The values can be compared exactly because the hook gets the very number given to Frame. The
    // 0.04 is missing because the hook was removed by then.
    EXPECT_EQ(seen, (std::vector<double>{0.01, 0.02, 0.03}));
}

TEST(EngineFrameHook, HookRemovedWhileHooksRunIsNotCalledAgainAndMayRemoveItself) {
    Engine e;
    std::vector<std::string> calls;
    // The first hook captures the ids by reference, since the second id is known only after the
    // first hook has been added.
    uint64_t first = 0, second = 0;
    first = e.AddFrameHook([&](double) {
        calls.push_back("first");
        e.RemoveFrameHook(second); // later in this very loop
        e.RemoveFrameHook(first);  // itself, while it runs
        // Still uses the captured variables, so the engine must keep a hook's function alive until
        // it returns, even once it is removed.
        calls.push_back("first, after removing itself");
    });
    second = e.AddFrameHook([&](double) { calls.push_back("second"); });
    RunFrames(e, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first, after removing itself"}));
}

TEST(EngineFrameHook, ThrowingHookIsReportedAndTheOthersStillRun) {
    Engine e;
    int later = 0;
    // The engine has to catch this per hook: Frame does not throw, the next hook still gets its
    // call, and the error count goes up by one.
    e.AddFrameHook([](double) { throw std::runtime_error("covered screen broke"); });
    e.AddFrameHook([&](double) { ++later; });
    e.Frame(kFrame);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(e.errorCount(), 1);
}

TEST(EnginePause, ButtonThatPausesMidFrameLetsThatFrameFinishAndFreezesTheNext) {
    Engine e;
    Counts probe;
    e.scene().CreateObject("Probe").AddComponent<Probe>(&probe);
    e.scene().CreateObject("EventSystem").AddComponent<EventSystem>();
    GameObject& screen = e.scene().CreateObject("Menu");
    screen.AddComponent<Canvas>();
    screen.AddComponent<GraphicRaycaster>();
    GameObject& pause = e.scene().CreateObject("PauseButton", &screen);
    pause.AddComponent<RectTransform>(Vector2{0, 0}, Vector2{400, 200});
    pause.AddComponent<Image>();
    pause.AddComponent<Button>().onClick = [&] { e.SetPaused(true); };
    // Lets the components start before the baseline is taken, so the click is the only new thing
    // in the next frame.
    e.Frame(kFrame);

    const int updatesBefore = probe.updates;
    const double clockBefore = e.clock().time();
    // BeginFrame comes before the events because it opens the input frame they belong to. Down and
    // up in the same frame make a complete click.
    e.input().BeginFrame();
    e.input().FeedDown(270, 480); // the middle of the 540 x 960 view
    e.input().FeedUp(270, 480);
    e.Frame(kFrame);
    ASSERT_TRUE(e.paused());
    EXPECT_EQ(probe.updates, updatesBefore + 1) << "the frame of the click runs to its end";
    EXPECT_GT(e.clock().time(), clockBefore);

    const double clockPaused = e.clock().time();
    e.input().BeginFrame();
    e.Frame(kFrame);
    EXPECT_EQ(probe.updates, updatesBefore + 1) << "the next frame is frozen";
    EXPECT_EQ(e.clock().time(), clockPaused);
}

// A component that notes each pause broadcast.
class PauseListener : public Component {
public:
    // Must be set before the first pause broadcast, as the handler uses it without a null check.
    std::vector<bool>* seen = nullptr;
    void OnApplicationPause(bool paused) override { seen->push_back(paused); }
};

TEST(EnginePause, TheAppStaysPausedUntilEveryHolderHasLetGo) {
    Engine e;
    std::vector<bool> seen;
    e.scene().CreateObject("Listener").AddComponent<PauseListener>().seen = &seen;
    e.Frame(kFrame);
    // SetPaused acts as one more holder, under the name kPlatformPause, which is what lets it
    // overlap with the named holds below.
    e.SetPaused(true);                // a full-screen ad covers the app
    e.HoldPause("pause_menu", true);  // the player paused under it
    e.HoldPause("pause_menu", true);  // twice is once
    // Holds are kept by name and not counted, so one release undoes both calls above.
    e.HoldPause("pause_menu", false); // and resumed from the menu
    EXPECT_TRUE(e.paused()) << "the ad still covers the app";
    EXPECT_TRUE(e.pauseHeldBy(Engine::kPlatformPause));
    EXPECT_FALSE(e.pauseHeldBy("pause_menu"));
    const double clock = e.clock().time();
    RunFrames(e, 10);
    EXPECT_EQ(e.clock().time(), clock);

    // From here the holders go from platform alone to platform and window, then window alone, then
    // none, and only the last step resumes the app.
    e.HoldPause("window", true);
    e.SetPaused(false); // the ad closed while the window is minimised
    EXPECT_TRUE(e.paused());
    e.HoldPause("window", false);
    EXPECT_FALSE(e.paused());
    // Seven calls change the outcome just twice: true with the first hold, false with the last
    // release.
    EXPECT_EQ(seen, (std::vector<bool>{true, false})) << "one broadcast per change of the outcome";
    RunFrames(e, 3);
    EXPECT_GT(e.clock().time(), clock);
}
