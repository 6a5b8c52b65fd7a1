/*
 * Checks the small visual helpers of the game, such as the loading meter, the scrolling backdrop,
 * floating texts and the transition overlay, in an engine without sound. A test builds just the
 * objects it needs, moves time on with Seconds or single frames, and reads the result from the
 * component that would be drawn. Fields are set after AddComponent and before the first frame or
 * request that uses them.
 */
#include <gtest/gtest.h>

#include "core/CurrencyModel.h"
#include "core/LoadingMeterEngine.h"
#include "core/ScrollingBackground.h"
#include "core/TextMeshEngine.h"
#include "core/TextMeshModel.h"
#include "core/TransitionModel.h"
#include "platform/render/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/render/TextMesh.h"

using namespace engine;

namespace {
struct PresentationTest : ::testing::Test {
    Engine e{[] {
        EngineOptions o;
        o.audio = AudioMode::None;
        return o;
    }()};
    Scene& scene = e.scene();
    // Turns seconds into a whole number of frames at 60 per second, rounded to the nearest: 0.8 s
    // is 48 frames and 2.5 s is 150.
    void Seconds(double s) {
        for (int i = 0, n = static_cast<int>(s * 60 + 0.5); i < n; ++i)
            e.Frame(1.0 / 60);
    }
};
} // namespace

TEST_F(PresentationTest, LoadingMeterCreepsToNinetyPercentOnRealTimeAndIsFullWhenHidden) {
    GameObject& bar = scene.CreateObject("LoadingBar");
    Image& image = bar.AddComponent<Image>();
    bar.AddComponent<LoadingMeterEngine>();
    Time::SetTimeScale(0); // real time drives it
    // Half of the 0.9 limit after 2.5 s means a steady meter gets there at 5 s. The further 2.6 s
    // go past that point, so the later check shows that it stops at 0.9.
    Seconds(2.5);
    e.Frame(1.0 / 60); // the frame that shows 2.5 s
    EXPECT_NEAR(image.fillAmount, 0.45f, 0.005f);
    Seconds(2.6);
    EXPECT_FLOAT_EQ(image.fillAmount, 0.9f);
    bar.SetActive(false);
    EXPECT_FLOAT_EQ(image.fillAmount, 1.0f);
    bar.SetActive(true);
    e.Frame(1.0 / 60);
    EXPECT_FLOAT_EQ(image.fillAmount, 0.9f); // its elapsed time is never reset
}

TEST_F(PresentationTest, BackgroundScrollsPointZeroSixPerUnitTheCameraMoves) {
    GameObject& cam = scene.CreateObject("Main Camera");
    Camera& camera = cam.AddComponent<Camera>();
    GameObject& bg = scene.CreateObject("Backdrop");
    RawImage& raw = bg.AddComponent<RawImage>();
    raw.uvRect = {0.25f, 0.5f, 1, 2};
    auto& scroll = bg.AddComponent<ScrollingBackground>();
    scroll.mainCamera = &camera;
    // Switching it off and on makes the component go through being enabled again, now that
    // mainCamera is set.
    scroll.SetEnabled(false);
    scroll.SetEnabled(true);
    e.Frame(1.0 / 60);
    cam.transform().localPosition.y += 10;
    e.Frame(1.0 / 60);
    // 10 units times 0.06 is 0.6, so y becomes 1.1 and is not wrapped at 1. Moving back by 5
    // leaves 5 units from the start, which gives 0.8: the offset depends on the net way, not on
    // the distance travelled.
    EXPECT_NEAR(raw.uvRect.y, 0.5f + 0.6f, 1e-5);
    EXPECT_EQ(raw.uvRect.x, 0.25f);
    EXPECT_EQ(raw.uvRect.height, 2.0f);
    cam.transform().localPosition.y -= 5;
    e.Frame(1.0 / 60);
    EXPECT_NEAR(raw.uvRect.y, 0.5f + 0.3f, 1e-5);
}

TEST_F(PresentationTest, FloatingTextShowsItsValueRisesFadesAndRemovesItself) {
    auto& model = scene.CreateObject("TextMeshModel").AddComponent<TextMeshModel>();
    model.textMeshObj = Template("FloatingText", [](GameObject& root) {
        root.AddComponent<TextMesh>();
        root.AddComponent<TextMeshEngine>();
    });
    model.RequestTextMesh("200", {1, -120});
    GameObject* text = scene.Find("FloatingText(Clone)");
    ASSERT_NE(text, nullptr);
    // The text destroys itself between 0.8 s and 1.1 s, so the plain pointer is used just after
    // the ASSERT on weak has shown that it is still there.
    Weak<GameObject> weak(text);
    EXPECT_EQ(text->GetComponent<TextMesh>()->text, "200");
    EXPECT_EQ(text->transform().position(), Vector3(1, -120, 0));
    Seconds(0.8);
    ASSERT_TRUE(weak);
    EXPECT_GT(text->transform().position().y, -120);
    EXPECT_LT(text->GetComponent<TextMesh>()->color.a, 1.0f);
    Seconds(0.3);
    EXPECT_FALSE(weak);
}

TEST_F(PresentationTest, TransitionOverlayShowsForItsScaledDuration) {
    auto& transitions = scene.CreateObject("Transitions").AddComponent<TransitionModel>();
    transitions.sessionStart = &scene.CreateObject("SessionStart");
    // Hidden first, so the next check proves that the routine shows the overlay at once, before a
    // frame has run. It is still there at 0.9 s and gone at 1.1 s.
    transitions.sessionStart->SetActive(false);
    (void)transitions.StartRoutine(transitions.RequestTransitionSessionStart());
    EXPECT_TRUE(transitions.sessionStart->activeSelf());
    Seconds(0.9);
    EXPECT_TRUE(transitions.sessionStart->activeSelf());
    Seconds(0.2);
    EXPECT_FALSE(transitions.sessionStart->activeSelf());
}

TEST_F(PresentationTest, ACaughtRareItemAtDepth120FloatsItsOwnValue) {
    auto& model = scene.CreateObject("TextMeshModel").AddComponent<TextMeshModel>();
    model.textMeshObj = Template("FloatingText", [](GameObject& root) {
        root.AddComponent<TextMesh>();
        root.AddComponent<TextMeshEngine>();
    });
    auto& currency = scene.CreateObject("CurrencyModel").AddComponent<CurrencyModel>();
    // A run that already holds 1000 tells the two numbers apart: the item adds 200, so the text
    // must say 200 while the total becomes 1200.
    currency.SetProtectedDuringCurrency(1000);
    currency.AddDuringValue(-120.0f, true, {0.5f, -120.0f});
    GameObject* text = scene.Find("FloatingText(Clone)");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetComponent<TextMesh>()->text, "200"); // the item's value, not the run's 1200
    EXPECT_EQ(currency.ProtectedDuringCurrency(), 1200);
}
