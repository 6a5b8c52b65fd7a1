// The scrolling image: its rectangle's y on game or real time, and the component without an image.
#include <gtest/gtest.h>

#include "gadgets/GoRawScroll.h"
#include "platform/scene/Scene.h"
#include "platform/ui/RawImage.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestWorld.h"

using namespace engine;
using casename::PrintTo;

namespace {

struct ScrollRow {
    const char* name;
    bool unscaled;
    float timeScale;
    float y; // after a second of real time at 0.5 units a second
};

class GoRawScrollClock : public ::testing::TestWithParam<ScrollRow> {};

TEST_P(GoRawScrollClock, ASecondMovesTheRectangleBySpeedTimesItsClockAndNothingElse) {
    const ScrollRow& row = GetParam();
    testworld::TestWorld w("gorawscroll");
    GameObject& obj = w.e().scene().CreateObject("Scroll");
    RawImage& image = obj.AddComponent<RawImage>();
    image.uvRect = {0.25f, 1, 2, 3};
    obj.AddComponent<GoRawScroll>(0.5f, row.unscaled);
    Time::SetTimeScale(row.timeScale);
    w.RunFrames(60);
    EXPECT_NEAR(image.uvRect.y, 1 + row.y, 1e-4);
    EXPECT_EQ(image.uvRect.x, 0.25f);
    EXPECT_EQ(image.uvRect.width, 2);
    EXPECT_EQ(image.uvRect.height, 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, GoRawScrollClock,
                         ::testing::Values(ScrollRow{"GameTimeScrolls", false, 1, 0.5f},
                                           ScrollRow{"GameTimeStandsStillAtTimeScaleZero", false, 0, 0},
                                           ScrollRow{"RealTimeScrollsAtTimeScaleZero", true, 0, 0.5f},
                                           ScrollRow{"HalfTimeScaleHalvesTheScroll", false, 0.5f, 0.25f}),
                         casename::ByName{});

TEST(GoRawScroll, WithoutARawImageItReportsAnErrorOnceAndScrollsNothing) {
    testworld::TestWorld w("gorawscroll");
    GameObject& obj = w.e().scene().CreateObject("Bare");
    obj.AddComponent<GoRawScroll>();
    w.RunFrames(1);
    EXPECT_EQ(w.e().errorCount(), 1);
    ASSERT_EQ(w.Count("error"), 1);
    EXPECT_EQ(w.OfKind("error")[0]["what"], "RawImage component not found.");
    // An image added afterwards is not taken up: the component does nothing further.
    RawImage& late = obj.AddComponent<RawImage>();
    w.RunFrames(30);
    EXPECT_EQ(late.uvRect, (Rect{0, 0, 1, 1}));
    EXPECT_EQ(w.e().errorCount(), 1);
}

} // namespace
