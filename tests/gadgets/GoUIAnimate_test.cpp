// The three UI animations on real time: the pulse, the growth from nothing and the shake bursts,
// with the game's clock stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gadgets/GoUIAnimate.h"
#include "platform/scene/Scene.h"
#include "tests/support/TestWorld.h"

using namespace engine;
using Options = GoUIAnimate::Options;

namespace {

class GoUIAnimateTest : public ::testing::Test, public testworld::TestWorld {
protected:
    GoUIAnimateTest() : TestWorld("gouianimate") {
        GameObject& parent = e().scene().CreateObject("Panel");
        parent.transform().localPosition = {100, 40, 0};
        element = &e().scene().CreateObject("Element", &parent);
        element->transform().localPosition = {20, 5, 0};
        Time::SetTimeScale(0); // real time only: everything below runs with the game frozen
    }
    GoUIAnimate& Add(Options o) { return element->AddComponent<GoUIAnimate>(o); }
    float Scale() const { return element->transform().localScale.x; }
    float X() const { return element->transform().position().x; }

    GameObject* element = nullptr;
};

TEST_F(GoUIAnimateTest, ThePulseRunsHalfToOneToHalfOnRealTimeWhileTheGameIsFrozen) {
    Add(Options::ShrinkAndExpand);
    // The first frame takes two steps: one inside the start, one in the frame's routine pass.
    RunFrames(1);
    EXPECT_NEAR(Scale(), 0.5f + 2 * 0.5f / 60, 1e-4);
    // Within a step: sixty additions of 1/60 may fall a hair short of a second.
    const float step = 0.5f / 60 + 1e-4f;
    RunFrames(28); // 30 steps: half a second
    EXPECT_NEAR(Scale(), 0.75f, step);
    RunFrames(30);
    EXPECT_NEAR(Scale(), 1, step);
    RunFrames(60);
    EXPECT_NEAR(Scale(), 0.5f, step);
    RunFrames(30);
    EXPECT_NEAR(Scale(), 0.75f, 2 * step);
    EXPECT_EQ(element->transform().localScale.y, Scale());
    EXPECT_EQ(element->transform().localScale.z, Scale());
}

TEST_F(GoUIAnimateTest, AppearFromNothingGrowsToTheFullScaleInHalfASecondAndStays) {
    element->transform().localScale = {0.7f, 0.7f, 1};
    GoUIAnimate& grow = Add(Options::AppearFromNothing);
    grow.minimumScale = 0;
    grow.animationDuration = 0.5f;
    EXPECT_EQ(Scale(), 0.7f) << "the scene's scale holds until the first step";
    RunFrames(1); // two steps, as for the pulse
    EXPECT_NEAR(Scale(), 2 * (1.0f / 60) / 0.5f, 1e-4);
    RunFrames(13);
    EXPECT_NEAR(Scale(), 0.5f, 1e-3);
    RunFrames(17);
    EXPECT_EQ(Scale(), 1);
    RunFrames(30);
    EXPECT_EQ(Scale(), 1);
    EXPECT_EQ(grow.routineCount(), 0u) << "one growth, then the routine ends";
}

// Hidden and shown again, the element grows again instead of keeping its last scale.
TEST_F(GoUIAnimateTest, AppearFromNothingStartsAgainEachTimeTheElementIsShown) {
    GoUIAnimate& grow = Add(Options::AppearFromNothing);
    grow.minimumScale = 0;
    grow.animationDuration = 0.5f;
    RunFrames(10); // hidden mid-growth
    element->SetActive(false);
    RunFrames(3);
    element->SetActive(true);
    EXPECT_NEAR(Scale(), (1.0f / 60) / 0.5f, 1e-4);
    RunFrames(40);
    EXPECT_EQ(Scale(), 1);
}

TEST_F(GoUIAnimateTest, TheShakeSwingsWithinItsDistanceAndReturnsExactlyAfterEachBurst) {
    GoUIAnimate& shake = Add(Options::Shake);
    shake.shakeDistance = 10;
    const float start = X(); // 120 in the world
    std::vector<float> xs;
    for (int i = 0; i < 3 * 62; ++i) {
        RunFrames(1);
        xs.push_back(X());
        EXPECT_EQ(element->transform().position().y, 45);
        EXPECT_EQ(element->transform().position().z, 0);
    }
    const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
    EXPECT_GE(*lo, start - 10);
    EXPECT_LE(*hi, start + 10);
    EXPECT_LT(*lo, start - 9.9f);
    EXPECT_GT(*hi, start + 9.9f);
    // Each burst of a second ends on a frame at the start exactly, before the next begins.
    int exact = 0;
    for (size_t i = 50; i < xs.size(); ++i)
        exact += xs[i] == start && xs[i - 1] != start;
    EXPECT_GE(exact, 2);
}

TEST_F(GoUIAnimateTest, AShakeCutShortByHidingPutsTheElementBackWhereItStarted) {
    Add(Options::Shake);
    const float start = X();
    RunFrames(7);
    ASSERT_NE(X(), start);
    element->SetActive(false);
    EXPECT_EQ(X(), start);
    element->SetActive(true);
    RunFrames(7);
    EXPECT_NE(X(), start) << "shown again, it shakes again";
}

} // namespace
