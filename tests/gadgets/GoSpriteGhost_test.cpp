// Sprite trails: what a batch of ghosts copies and how long each takes to fade, one trail per
// target, and what happens when the target goes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gadgets/GoSpriteGhost.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/Scene.h"
#include "platform/sprite/Painter.h"
#include "tests/support/TestWorld.h"

using namespace engine;

namespace {

class GoSpriteGhostTest : public ::testing::Test, public testworld::TestWorld {
protected:
    GoSpriteGhostTest() : TestWorld("gospriteghost") {
        ghosts = &e().scene().CreateObject("Hub").AddComponent<GoSpriteGhost>();
        target = &e().scene().CreateObject("Target");
        target->transform().localPosition = {1.5f, -2, 0};
        target->transform().localRotation = Quaternion::AngleAxisZ(30);
        target->transform().localScale = {2, 3, 1};
        look = &target->AddComponent<SpriteRenderer>(Painter(4, 4).Fill(Color::White()).ToSprite());
        look->sortingLayer = 5;
        look->sortingOrder = 7;
        look->color = Color(1, 0, 0, 1);
        look->flipX = true;
        RunFrames(1);
    }

    // The ghosts still in the scene, in creation order.
    std::vector<GameObject*> Ghosts() {
        std::vector<GameObject*> out;
        for (GameObject* o : e().scene().roots())
            if (o->name() == "Ghost" && !o->destroyed()) out.push_back(o);
        return out;
    }
    static float Alpha(GameObject* g) { return g->GetComponent<SpriteRenderer>()->color.a; }

    GoSpriteGhost* ghosts = nullptr;
    GameObject* target = nullptr;
    SpriteRenderer* look = nullptr;
};

TEST_F(GoSpriteGhostTest, ABatchOfThreeFadesInPointNinePointSixAndPointThreeInCreationOrder) {
    ghosts->StartGhosting(target, 3, 100, 0.9f);
    const std::vector<GameObject*> batch = Ghosts();
    ASSERT_EQ(batch.size(), 3u);
    // The first step lowered each by one physics step's share of its duration.
    const float expected[3] = {0.9f, 0.6f, 0.3f};
    for (int i = 0; i < 3; ++i) {
        const float duration = static_cast<float>(Time::fixedDeltaTime()) / (1 - Alpha(batch[i]));
        EXPECT_NEAR(duration, expected[i], 1e-3) << "ghost " << i;
    }
    // 0.3 s is 15 frames, 0.6 s 30, 0.9 s 45: the last one made goes first.
    RunFrames(20);
    EXPECT_EQ(Ghosts(), (std::vector<GameObject*>{batch[0], batch[1]}));
    RunFrames(15);
    EXPECT_EQ(Ghosts(), (std::vector<GameObject*>{batch[0]}));
    RunFrames(15);
    EXPECT_TRUE(Ghosts().empty());
}

TEST_F(GoSpriteGhostTest, AGhostCopiesTheSpriteScaleSortingAndPlaceButNotTheTintOrFlip) {
    ghosts->StartGhosting(target, 1, 100, 1);
    ASSERT_EQ(Ghosts().size(), 1u);
    GameObject* g = Ghosts()[0];
    EXPECT_EQ(g->parent(), nullptr);
    const SpriteRenderer* r = g->GetComponent<SpriteRenderer>();
    EXPECT_EQ(r->sprite, look->sprite);
    EXPECT_EQ(r->sortingLayer, 5);
    EXPECT_EQ(r->sortingOrder, 7);
    EXPECT_FALSE(r->flipX);
    EXPECT_EQ(r->color.r, 1);
    EXPECT_EQ(r->color.g, 1);
    EXPECT_EQ(g->transform().localScale.x, 2);
    EXPECT_EQ(g->transform().localScale.y, 3);
    EXPECT_NEAR(g->transform().position().x, 1.5f, 1e-5);
    EXPECT_NEAR(g->transform().position().y, -2, 1e-5);
    EXPECT_NEAR(g->transform().rotation().ZDegrees(), 30, 1e-3);
}

TEST_F(GoSpriteGhostTest, StartingTwiceLeavesOnlyTheSecondTrailRunning) {
    ghosts->StartGhosting(target, 1, 0.1f, 5);
    ghosts->StartGhosting(target, 2, 0.1f, 5);
    EXPECT_EQ(ghosts->trailCount(), 1u);
    EXPECT_EQ(Ghosts().size(), 3u);
    RunFrames(7); // one more batch, 0.1 s later: of the second trail only
    EXPECT_EQ(Ghosts().size(), 5u);
}

TEST_F(GoSpriteGhostTest, ATargetSwitchedOffStopsItsTrailAtTheNextStepWhilePlacedGhostsFadeOut) {
    ghosts->StartGhosting(target, 2, 0.05f, 0.5f);
    RunFrames(4);
    const size_t placed = Ghosts().size();
    ASSERT_GT(placed, 2u);
    target->SetActive(false);
    RunFrames(4); // the trail's next step, after its delay
    EXPECT_FALSE(ghosts->Ghosting(target));
    EXPECT_EQ(ghosts->trailCount(), 0u);
    EXPECT_LE(Ghosts().size(), placed);
    const float before = Alpha(Ghosts()[0]);
    RunFrames(1);
    EXPECT_LT(Alpha(Ghosts()[0]), before);
    RunFrames(30);
    EXPECT_TRUE(Ghosts().empty());
    target->SetActive(true);
    RunFrames(5);
    EXPECT_TRUE(Ghosts().empty()) << "a stopped trail stays stopped";
}

TEST_F(GoSpriteGhostTest, ATargetWithoutASpriteRendererShowsNothingAndReportsNothing) {
    GameObject& bare = e().scene().CreateObject("Bare");
    RunFrames(1);
    ghosts->StartGhosting(&bare, 3, 0.05f, 0.5f);
    RunFrames(10);
    EXPECT_TRUE(Ghosts().empty());
    EXPECT_TRUE(ghosts->Ghosting(&bare)); // the trail runs on; its ghosts go at once
    EXPECT_EQ(e().errorCount(), 0);
    EXPECT_FALSE(Logged("Ghost"));
}

TEST_F(GoSpriteGhostTest, StopGhostingKeepsPlacedGhostsAndStopAllForgetsEveryTrail) {
    GameObject& other = e().scene().CreateObject("Other");
    other.AddComponent<SpriteRenderer>(look->sprite);
    RunFrames(1);
    ghosts->StartGhosting(target, 1, 0.05f, 1);
    ghosts->StartGhosting(&other, 1, 0.05f, 1);
    ghosts->StopGhosting(target);
    EXPECT_FALSE(ghosts->Ghosting(target));
    EXPECT_TRUE(ghosts->Ghosting(&other));
    EXPECT_EQ(Ghosts().size(), 2u);
    ghosts->StopAllGhosting();
    EXPECT_EQ(ghosts->trailCount(), 0u);
    RunFrames(10);
    EXPECT_EQ(Ghosts().size(), 2u) << "no new batches, the placed ones still fading";
}

TEST_F(GoSpriteGhostTest, NoGhostsForBatchesOfLessThanOne) {
    ghosts->StartGhosting(target, 0, 0.05f, 1);
    RunFrames(5);
    EXPECT_TRUE(Ghosts().empty());
}

// A fade of no length (or a negative one) would never end if taken literally; it ends at once.
TEST_F(GoSpriteGhostTest, AFadeOfNoLengthEndsInsteadOfStayingForever) {
    ghosts->StartGhosting(target, 1, 100, -1);
    ASSERT_EQ(Ghosts().size(), 1u);
    RunFrames(2);
    EXPECT_TRUE(Ghosts().empty());
}

// Disabling the component stops the fades with it; the ghosts they would have removed go too.
TEST_F(GoSpriteGhostTest, DisablingTheComponentRemovesGhostsMidFade) {
    ghosts->StartGhosting(target, 3, 0.05f, 1);
    RunFrames(3);
    ASSERT_FALSE(Ghosts().empty());
    ghosts->SetEnabled(false);
    RunFrames(1);
    EXPECT_TRUE(Ghosts().empty());
    EXPECT_EQ(ghosts->trailCount(), 0u);
}

} // namespace
