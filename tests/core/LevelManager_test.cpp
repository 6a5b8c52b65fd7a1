/*
 * Plays whole levels frame by frame and checks where the pinata, the camera and the depth display
 * are along the way. LevelRun builds the scene; a test then sets the length, calls CreateNewLevel
 * and runs frames through a descent, an ascent and a closing twitch, after which the pinata is
 * gone. The phases are told apart by fixedRisingStateActive, which is false during the descent,
 * true during the ascent and false again from its end. Results are read from the live objects and
 * from the trace of events, which Count searches for sounds and activated objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "core/CameraEngine.h"
#include "core/GameManager.h"
#include "core/LevelManager.h"
#include "core/PlayerEngine.h"
#include "core/SoundManager.h"
#include "core/UIManager.h"
#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/physics/Rigidbody2D.h"
#include "platform/render/Camera.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestWorld.h"

using namespace engine;

namespace {
constexpr double kFrame = 1.0 / 60.0;

// The pinata as the game builds it: body, circle and a visual child that leans.
Template PinataTemplate() {
    return Template("Pinata", [](GameObject& root) {
        auto& engineOfPinata = root.AddComponent<PlayerEngine>();
        root.AddComponent<CircleCollider2D>(0.5f);
        auto& body = root.AddComponent<Rigidbody2D>(Rigidbody2D::BodyType::Dynamic);
        // Without gravity, the velocity the game sets is what moves the body, so the exact speeds
        // and the straight rise below can be checked.
        body.gravityScale = 0;
        // The lean is put on this child and not on the root, so the tests read rotation from here
        // and position from the root.
        engineOfPinata.pinataObject = &root.scene().CreateObject("pinataObject", &root);
    });
}

// A level with its camera, the game manager for the end of a run, and no items.
struct LevelRun : ::testing::Test, testworld::TestWorld {
    // The bases and the members with initialisers are ready before this body runs, so Build can
    // already use scene.
    LevelRun() : TestWorld("level") { Build(); }
    Scene& scene = e().scene();
    LevelManager* level = nullptr;
    CameraEngine* cam = nullptr;
    GameManager* game = nullptr;

    void Build() {
        // Lives until Build returns, so the objects and the fields set on them below all belong to
        // one batch.
        Scene::BuildBatch batch(scene);
        GameObject& camObj = scene.CreateObject("Main Camera");
        camObj.SetTag("MainCamera");
        camObj.transform().localPosition = {0, 0, -10};
        camObj.AddComponent<Camera>();
        cam = &camObj.AddComponent<CameraEngine>();

        GameObject& managers = scene.CreateObject("Managers");
        game = &managers.AddComponent<GameManager>();
        managers.AddComponent<SoundManager>();
        managers.AddComponent<UIManager>();
        game->menu = &scene.CreateObject("Menu");
        game->gameplay = &scene.CreateObject("Gameplay");
        // The menu shows and the gameplay is hidden, as before a run; the descent test expects
        // CreateNewLevel to swap the two.
        game->gameplay->SetActive(false);
        game->button_BackToMenu = &scene.CreateObject("BackToMenu");

        level = &scene.CreateObject("Level").AddComponent<LevelManager>();
        level->playerTemplate = PinataTemplate();
    }
    // Has to come before CreateNewLevel, which places the pinata and the camera by this depth.
    static void SetLength(int32_t length) { SetRecord(length, 0); }
    // Null before a level is created and again once the twitch has removed the pinata. PinataPos,
    // Lean and Velocity dereference it unchecked, so a loop that outlives the pinata must test it
    // first.
    static PlayerEngine* Pinata() { return PlayerEngine::Instance(); }
    static Vector3 PinataPos() { return Pinata()->transform().position(); }
    static float Lean() { return Pinata()->pinataObject->transform().rotation().ZDegrees(); }
    static Vector2 Velocity() { return Pinata()->GetComponent<Rigidbody2D>()->velocity(); }
    bool Rising() const { return Pinata() && Pinata()->fixedRisingStateActive; }
    // Starts a run and plays the descent; the ascent has just begun when this returns.
    void DescendToTheBottom() {
        level->CreateNewLevel();
        // ASSERT returns from the function it stands in, which must be void; a failure here leaves
        // the helper, not the test that called it.
        ASSERT_TRUE(FramesUntil([this] { return Rising(); }));
    }
    // Counts trace events of one kind whose field has the given text. The kind is compared first,
    // so the field is read as a string just from matching events; a missing field counts as empty
    // text, while one of another type would throw.
    int Count(const std::string& kind, const std::string& field, const std::string& value) const {
        return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const nlohmann::json& j) {
            return j["k"] == kind && j.value(field, std::string()) == value;
        }));
    }
};

// Expected heights for one depth: the pinata starts at 5 - length and rests at -5 - length. For a
// length of 100 that is -95 and -105.
struct DescentCase {
    const char* name;
    int32_t length;
    float startY, restY;
};
using casename::PrintTo;

class LevelDescent : public LevelRun, public ::testing::WithParamInterface<DescentCase> {};

TEST_P(LevelDescent, PinataFallsTenUnitsToRestFiveBelowTheDepth) {
    const DescentCase c = GetParam();
    SetLength(c.length);
    level->CreateNewLevel();
    EXPECT_FALSE(game->menu->activeSelf());
    EXPECT_TRUE(game->gameplay->activeSelf());
    EXPECT_EQ(PinataPos(), Vector3(0, c.startY, 0));
    // The camera is already at its final place before the first frame, 1.5 above the resting
    // point: -103.5 for a length of 100.
    EXPECT_EQ(cam->transform().position(), Vector3(0, c.restY + 1.5f, -10));

    float lastY = c.startY;
    while (!Rising()) {
        Frame();
        ASSERT_EQ(PinataPos().x, 0);
        // Equal heights are allowed, because a frame may pass without moving the pinata; going up
        // or past the resting point is not.
        ASSERT_LE(PinataPos().y, lastY);
        ASSERT_GE(PinataPos().y, c.restY);
        ASSERT_EQ(cam->transform().position(), Vector3(0, c.restY + 1.5f, -10)) << "the camera waits below";
        lastY = PinataPos().y;
    }
    EXPECT_EQ(PinataPos(), Vector3(0, c.restY, 0));
    // Following starts when the descent is over; the loop above has shown the camera standing
    // still until then.
    EXPECT_TRUE(cam->following());
}

INSTANTIATE_TEST_SUITE_P(LevelManager, LevelDescent,
                         ::testing::Values(DescentCase{"AtTheSurface", 0, 5, -5},
                                           DescentCase{"HundredDeep", 100, -95, -105}),
                         casename::ByName{});

// With a length of 2147483647 the resting height is -2147483652, below what a 32-bit integer can
// hold, so integer arithmetic would overflow. Done in float it stays far below zero.
TEST_F(LevelRun, DepthNearTheThirtyTwoBitLimitStillPlacesThePinataDeepBelow) {
    SetLength(std::numeric_limits<int32_t>::max());
    level->CreateNewLevel();
    const float rest = -5.0f - static_cast<float>(std::numeric_limits<int32_t>::max());
    EXPECT_LT(PinataPos().y, -2.0e9f);
    // Floats of this size are more than a hundred apart, so adding 10 or 1.5 is lost in rounding.
    // These checks prove the magnitude and the sign, and the offsets are left to the smaller
    // depths.
    EXPECT_FLOAT_EQ(PinataPos().y, rest + 10);
    EXPECT_FLOAT_EQ(cam->transform().position().y, rest + 1.5f);
    RunFrames(5);
    EXPECT_LT(PinataPos().y, -2.0e9f);
    level->DestroyLevel();
    Frame();
}

class DepthDisplay : public LevelRun, public ::testing::WithParamInterface<int32_t> {};

// Each report is checked against where the pinata stood when it was made.
TEST_P(DepthDisplay, CountsDownFromTheDepthToZeroAndStaysZeroAboveTheSurface) {
    const int32_t length = GetParam();
    SetLength(length);
    struct Report {
        int value;
        float y;
        bool rising;
    };
    std::vector<Report> reports;
    // Set before CreateNewLevel so that the first report of the descent is caught too. A height
    // event that arrives while there is no pinata is skipped, as there is no position to compare
    // it with.
    e().trace().SetListener([&](const nlohmann::json& j) {
        if (j["k"] == "height" && Pinata())
            reports.push_back({j["value"].get<int>(), PinataPos().y, Pinata()->fixedRisingStateActive});
    });
    level->CreateNewLevel();
    bool rose = false;
    // Not rising is also true during the descent, so the wait first has to see the ascent begin
    // and then see it end.
    ASSERT_TRUE(FramesUntil([&] {
        rose = rose || Rising();
        return rose && !Rising();
    }));
    const size_t reportsAtTheEnd = reports.size();
    // A second and a half at 60 frames per second, time enough for a display that was still
    // running to add reports.
    RunFrames(90);
    EXPECT_EQ(reports.size(), reportsAtTheEnd) << "the display stops with the ascent";

    ASSERT_FALSE(reports.empty());
    int deepest = 0;
    bool surfaced = false, shownAboveSurface = false;
    for (const Report& r : reports) {
        // The depth is cut down to a whole number and held between 0 and the length. For a length
        // of 100, y = -42.7 gives 42, the resting height -105 gives 100, and y = 3 gives 0.
        const int expected = static_cast<int>(std::clamp(-r.y, 0.0f, static_cast<float>(length)));
        EXPECT_EQ(r.value, expected) << "at y = " << r.y;
        deepest = std::max(deepest, r.value);
        if (r.y >= 0) surfaced = true;
        // Stays set once the pinata has been at or above zero. With a length of 0 it starts at y =
        // 5, so the whole run, descent included, must show 0.
        if (surfaced) {
            EXPECT_EQ(r.value, 0) << "at y = " << r.y;
        }
        // The ascent goes on up to y = 5, so there must be reports from the stretch above the
        // surface; without them the zeros there would be untested.
        if (r.y > 0 && r.y <= 5) shownAboveSurface = true;
    }
    EXPECT_EQ(deepest, length);
    EXPECT_TRUE(shownAboveSurface);
    // From the first report of the ascent on, the number never goes up.
    auto it = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.rising; });
    ASSERT_NE(it, reports.end());
    // Walks neighbouring pairs from the first rising report to the last one; the ASSERT before it
    // makes sure that it + 1 is valid.
    for (auto next = it + 1; next != reports.end(); ++it, ++next)
        EXPECT_LE(next->value, it->value);
    EXPECT_EQ(reports.back().value, 0);
}

INSTANTIATE_TEST_SUITE_P(LevelManager, DepthDisplay, ::testing::Values(0, 100),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

TEST_F(LevelRun, ResurfacingEndsTheAscentOnlyAboveFiveUnits) {
    SetLength(0);
    DescendToTheBottom();
    float lastY = PinataPos().y;
    // lastY is updated just while the pinata is rising, so it ends as the height one frame before
    // the ascent stopped.
    ASSERT_TRUE(FramesUntil([&] {
        if (!Rising()) return true;
        lastY = PinataPos().y;
        return false;
    }));
    EXPECT_LE(lastY, 5.0f) << "still rising at the frame before";
    EXPECT_GT(PinataPos().y, 5.0f);
    EXPECT_FALSE(cam->following());
    RunFrames(5);
    // The camera is 1.5 above lastY and not above the final height, so the frame that ends the
    // ascent no longer moves it.
    EXPECT_FLOAT_EQ(cam->transform().position().y, lastY + 1.5f) << "the camera stays where it last followed";
}

TEST_F(LevelRun, WithoutInputThePinataRisesStraightAndUpright) {
    SetLength(100);
    DescendToTheBottom();
    // Two seconds, longer than the speed takes to level off, so the rise is checked at changing
    // and at steady speed.
    for (int i = 0; i < 120; ++i) {
        Frame();
        ASSERT_EQ(PinataPos().x, 0);
        ASSERT_EQ(Velocity().x, 0);
        ASSERT_GT(Velocity().y, 0);
        ASSERT_EQ(Lean(), 0);
        ASSERT_FLOAT_EQ(cam->transform().position().y, PinataPos().y + 1.5f);
    }
}

TEST_F(LevelRun, DragToTheRightPushesRightAndLeansClockwiseUpToThirtyDegrees) {
    SetLength(100);
    DescendToTheBottom();
    float x = 270;
    // Input for a frame is fed between BeginFrame and Frame; the tests that drag do these three
    // steps by hand.
    e().input().BeginFrame();
    e().input().FeedDown(x, 500);
    e().Frame(kFrame);
    float steepest = 0;
    for (int i = 0; i < 90; ++i) {
        // 40 pixels per frame for 90 frames takes the finger from 270 to 3870, a drag hard enough
        // to reach the limit of the lean.
        x += 40;
        e().input().BeginFrame();
        e().input().FeedMove(x, 500);
        e().Frame(kFrame);
        if (i < 2) continue; // the physics step comes before the frame reads the finger
        ASSERT_GT(Velocity().x, 0);
        ASSERT_LT(Lean(), 0) << "clockwise";
        ASSERT_GE(Lean(), -30.0f - 1e-3f);
        // Clockwise angles are negative, so the steepest lean is the smallest value.
        steepest = std::min(steepest, Lean());
    }
    EXPECT_GT(PinataPos().x, 0);
    EXPECT_LT(steepest, -29.0f) << "a hard drag leans all the way";
}

TEST_F(LevelRun, RisingSpeedRampsUpToThreeHundredFiftyInOneAndAHalfSeconds) {
    SetLength(100);
    DescendToTheBottom();
    const double began = e().clock().time();
    // The speeds are given per physics step, hence the factor kFixedStep.
    const float start = 25 * static_cast<float>(Clock::kFixedStep); // units per second
    const float top = 350 * static_cast<float>(Clock::kFixedStep);
    float last = 0;
    while (e().clock().time() < began + 2.5) {
        Frame();
        const double since = e().clock().time() - began;
        const float v = Velocity().y;
        ASSERT_GE(v, last) << since;
        ASSERT_GE(v, start) << since;
        // Below the top speed until 1.4 s and exactly at it after about 1.53 s. In between, the
        // checks ask just that the speed does not drop, which leaves room for the step on which it
        // arrives.
        if (since < 1.4) {
            ASSERT_LT(v, top) << since;
        }
        // A physics step uses the speed the frame before it reached.
        if (since > 1.5 + 2 * kFrame) {
            ASSERT_FLOAT_EQ(v, top) << since;
        }
        last = v;
    }
}

// Capacity, an obstacle, the revive countdown and resurfacing can each end the ascent, some of
// them in the same step and some while the twitch is already playing.
TEST_F(LevelRun, LaterEndsOfTheSameAscentChangeNothing) {
    SetLength(100);
    DescendToTheBottom();
    RunFrames(10);
    Pinata()->EndAscend();
    // The second call comes before a frame has passed. Had it started a twitch of its own, two
    // routines would be running.
    Pinata()->EndAscend();
    EXPECT_EQ(Pinata()->routineCount(), 1u) << "only the twitch runs";
    const float endY = PinataPos().y;
    ASSERT_TRUE(FramesUntil([this] { return Count("sound_request", "key", "TwitchEnd") == 1; }));
    // This call falls inside the running twitch, after its sound. A restart would play the sound
    // again and shift the final height.
    Pinata()->EndAscend();
    float last = PinataPos().y;
    ASSERT_TRUE(FramesUntil([&] {
        if (!Pinata()) return true;
        last = PinataPos().y;
        return false;
    }));
    RunFrames(10);
    EXPECT_EQ(Count("sound_request", "key", "TwitchEnd"), 1) << "one twitch";
    // The twitch sinks 0.8 and then climbs 6, so the last height seen is 5.2 above where the
    // ascent ended. It is taken while the pinata still exists, since afterwards there is nothing
    // to read.
    EXPECT_FLOAT_EQ(last, endY - 0.8f + 6);
    EXPECT_EQ(Count("activated", "object", "BackToMenu"), 1) << "one game over";
}

TEST_F(LevelRun, TwitchReturnsToTheCentreAndLeavesTheCameraWhereTheAscentEnded) {
    SetLength(100);
    DescendToTheBottom();
    e().input().BeginFrame();
    e().input().FeedDown(270, 500);
    e().Frame(kFrame);
    for (float x = 300; x < 1500; x += 40) {
        e().input().BeginFrame();
        e().input().FeedMove(x, 500);
        e().Frame(kFrame);
    }
    // Makes sure the pinata is well off centre; otherwise the return to x = 0 would prove nothing.
    ASSERT_GT(PinataPos().x, 1.0f);
    Pinata()->EndAscend();
    EXPECT_EQ(Lean(), 0) << "upright at once";
    const Vector3 camAtEnd = cam->transform().position();
    const float endY = PinataPos().y;
    float lowest = endY;
    Vector3 last = PinataPos();
    ASSERT_TRUE(FramesUntil([&] {
        if (!Pinata()) return true;
        lowest = std::min(lowest, PinataPos().y);
        last = PinataPos();
        EXPECT_EQ(cam->transform().position(), camAtEnd);
        return false;
    }));
    EXPECT_EQ(last.x, 0);
    EXPECT_FLOAT_EQ(lowest, endY - 0.8f);
    EXPECT_FLOAT_EQ(last.y, endY - 0.8f + 6);
    // The position Build gave the camera: once the pinata is gone, it no longer stays at camAtEnd.
    EXPECT_EQ(cam->transform().position(), Vector3(0, 0, -10)) << "the level is gone";
}

} // namespace

TEST_F(LevelRun, AnObstacleWithoutAReadyVideoIsDestroyedPlaysReviveOfferAndStartsTheTwitch) {
    SetLength(20);
    DescendToTheBottom();
    GameObject& spike = scene.CreateObject("Obstacle");
    spike.SetTag("Obstacle");
    spike.AddComponent<CircleCollider2D>(0.4f).isTrigger = true;
    // The radii are 0.5 and 0.4, so the circles touch at a distance of 0.9. At 1.2 they start 0.3
    // apart, and the rise brings about the contact.
    spike.transform().SetPosition(PinataPos() + Vector3(0, 1.2f, 0));
    // Tells whether the obstacle still exists without keeping it alive; the plain reference must
    // not be used after the contact.
    Weak<GameObject> weak(&spike);
    ASSERT_TRUE(FramesUntil([&] { return !Rising(); }, 120));
    Frame();
    EXPECT_FALSE(weak); // destroyed on contact
    EXPECT_EQ(Count("sound_request", "key", "ReviveOffer"), 1);
    const float hitY = PinataPos().y;
    // The twitch follows at once: after its 0.25 s pause the pinata sinks, then plays "TwitchEnd".
    ASSERT_TRUE(FramesUntil([&] { return Count("sound_request", "key", "TwitchEnd") == 1; }, 120));
    EXPECT_LT(PinataPos().y, hitY);
}
