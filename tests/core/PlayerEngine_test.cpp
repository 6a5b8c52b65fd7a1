// The shaft's walls on the assembled game: drags that would carry the pinata through one stop it
// there, it slides up along the wall, and its lean still shows the drag.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/PlayerEngine.h"
#include "platform/engine/Engine.h"
#include "platform/physics/CircleCollider2D.h"
#include "platform/render/Camera.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;

namespace {
// Where the pinata's edge stops. Its centre stops one radius earlier, which is what Limit
// computes: a radius of 0.5 would give 1.7.
constexpr float kWallX = 2.2f;

struct WallCase {
    const char* name;
    float direction; // +1: drags to the right, -1: to the left
};
using casename::PrintTo;

class ShaftWalls : public ::testing::TestWithParam<WallCase>,
                   protected testfiles::TempDir,
                   public testgame::TestGame {
protected:
    // TempDir stands before TestGame in the list of bases, so its path exists when TestGame is
    // constructed with it. Swapping the bases would pass on a path that is not yet set.
    ShaftWalls() : TempDir("walls"), TestGame(path) {}

    static PlayerEngine* Pinata() { return PlayerEngine::Instance(); }
    static Vector3 Pos() { return Pinata()->transform().position(); }
    static float Lean() { return Pinata()->pinataObject->transform().localRotation.ZDegrees(); }
    bool Rising() { return Pinata() && Pinata()->fixedRisingStateActive; }
    float Limit() { return kWallX - Pinata()->GetComponent<CircleCollider2D>()->radius; }

    void PlayToAscent() {
        AcceptConsentToMenu();
        Tap("Button_Start");
        ASSERT_TRUE(RunUntil([&] { return Pressable("Button_CloseManual"); }));
        Tap("Button_CloseManual");
        ASSERT_TRUE(RunUntil([&] { return Rising(); }, 300));
    }
    // Every frame while rising: inside the walls and on screen.
    void ExpectInsideAndVisible() {
        // The ascent can end in the middle of a drag. Rising also covers a missing pinata, so Pos
        // is not called without one.
        if (!Rising()) return;
        const Vector3 p = Pos();
        EXPECT_LE(std::fabs(p.x), Limit() + 1e-3f) << "at y " << p.y;
        const Vector2 s = Camera::Main()->WorldToScreenPoint(p);
        EXPECT_GE(s.x, 0);
        EXPECT_LE(s.x, e().screenWidth());
    }
};

TEST_P(ShaftWalls, TwoLongDragsStopAtTheWallAndThePinataSlidesUpItLeaningWithTheDrag) {
    PlayToAscent();
    RunFrames(60); // up to speed
    const float dir = GetParam().direction;
    const float w = float(e().screenWidth()), y = e().screenHeight() * 0.8f;
    float leanAtTheWall = 0, yAtTheWall = 0;
    int framesAtTheWall = 0;
    // Lifting the finger and setting it down on the far side again lets the second drag add to the
    // way covered by the first.
    for (int drag = 0; drag < 2 && Rising(); ++drag) {
        // Starts at a tenth of the screen width from one side and covers 80% of it in 40 moves. To
        // the right that is 0.1 w to 0.9 w in steps of 0.02 w; to the left it is mirrored.
        float x = w / 2 - dir * w * 0.4f;
        e().input().FeedDown(x, y);
        Frame();
        for (int i = 0; i < 40 && Rising(); ++i) {
            x += dir * w * 0.8f / 40;
            e().input().FeedMove(x, y);
            Frame();
            ExpectInsideAndVisible();
            if (Rising() && std::fabs(Pos().x) > Limit() - 1e-3f) {
                // Remembers the height at the first contact, while the lean is overwritten on each
                // later frame at the wall.
                if (framesAtTheWall++ == 0) yAtTheWall = Pos().y;
                leanAtTheWall = Lean();
            }
        }
        e().input().FeedUp(x, y);
        Frame();
    }
    ASSERT_GT(framesAtTheWall, 3) << "the drags carry it all the way to the wall";
    EXPECT_GT(Pos().y, yAtTheWall + 0.5f) << "it slides up along the wall";
    // Multiplying by the direction folds both cases into one check: a lean of -12 to the right and
    // one of +12 to the left both give -12.
    EXPECT_LT(leanAtTheWall * dir, -5) << "it still leans into the drag (right: clockwise)";
    // With the finger lifted, the pinata still has to stay inside the walls.
    for (int i = 0; i < 60 && Rising(); ++i) {
        Frame();
        ExpectInsideAndVisible();
    }
}

INSTANTIATE_TEST_SUITE_P(PlayerEngine, ShaftWalls,
                         ::testing::Values(WallCase{"Right", 1}, WallCase{"Left", -1}), casename::ByName{});
} // namespace
