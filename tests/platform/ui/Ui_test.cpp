// The event path from pointer and script to buttons, and the layout it hits.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/engine/Engine.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiSystem.h"

using namespace engine;

namespace {

// One screen (canvas, raycaster, group) with one button in the middle, on a 540 × 960 view:
// half the reference canvas, so the 400 × 200 button is 200 × 100 pixels around (270, 480).
struct Screen {
    // Must come first: the references below are initialised from it in order, each object before
    // its components and children.
    Engine e;
    GameObject& events = e.scene().CreateObject("EventSystem");
    EventSystem& eventSystem = events.AddComponent<EventSystem>();
    GameObject& screen = e.scene().CreateObject("Menu");
    Canvas& canvas = screen.AddComponent<Canvas>();
    GraphicRaycaster& raycaster = screen.AddComponent<GraphicRaycaster>();
    CanvasGroup& group = screen.AddComponent<CanvasGroup>();
    GameObject& play = e.scene().CreateObject("PlayButton", &screen);
    Button& button = play.AddComponent<Button>();
    int clicks = 0;
    std::vector<nlohmann::json> traced;

    // The lambdas hold this, so a Screen has to stay where it was built.
    Screen() {
        play.AddComponent<RectTransform>(Vector2{0, 0}, Vector2{400, 200});
        play.AddComponent<Image>(Color::Rgb(240, 200, 40));
        button.onClick = [this] { ++clicks; };
        e.trace().SetListener([this](const nlohmann::json& j) { traced.push_back(j); });
    }

    // Feeds input between BeginFrame and the engine's own frame, so that the events belong to the
    // frame that then handles them.
    void Frame(const std::function<void(Input&)>& feed) {
        e.input().BeginFrame();
        feed(e.input());
        e.Frame(1.0 / 60);
    }
    void Press(float x, float y) {
        Frame([&](Input& in) { in.FeedDown(x, y); });
    }
    void Release(float x, float y) {
        Frame([&](Input& in) { in.FeedUp(x, y); });
    }
    void Tap(float x, float y) {
        Press(x, y);
        Release(x, y);
    }
    std::vector<nlohmann::json> Events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (auto& j : traced)
            if (j["k"] == kind) out.push_back(j);
        return out;
    }
};

} // namespace

TEST(UiSystem, TapOnButtonClicksOnlyWhenPressAndReleaseAreBothOnIt) {
    Screen s;
    s.Tap(270, 480);
    EXPECT_EQ(s.clicks, 1);

    s.Press(270, 480);
    // The button covers x 170..370 and y 430..530, so (20, 20) is well clear of it.
    s.Release(20, 20); // dragged off before letting go
    EXPECT_EQ(s.clicks, 1);

    s.Press(20, 20);
    s.Release(270, 480); // slid onto the button
    EXPECT_EQ(s.clicks, 1);

    s.Tap(375, 480); // just past the right edge of the 200 × 100 px rectangle (x 170..370)
    EXPECT_EQ(s.clicks, 1);

    // Down and up inside one frame is a tap too.
    s.Frame([](Input& in) {
        // Both edges have to survive in one frame's input; keeping just the last state would lose
        // the press.
        in.FeedDown(300, 500);
        in.FeedUp(300, 500);
    });
    EXPECT_EQ(s.clicks, 2);
    // Of the five gestures two count as clicks, and the refused ones leave no click event.
    EXPECT_EQ(s.Events("click").size(), 2u);
}

// Runs each case twice, on a new Screen each time so that clicks start from 0: once through
// PressControl, which finds the button by name and says why it was refused, and once as a finger
// at the button's centre. Both must agree, so that a script cannot press what a player could not.
TEST(UiSystem, PressIsRefusedByEachSwitchExactlyAsAFingerIs) {
    struct Case {
        const char* name;
        std::function<void(Screen&)> flip;
        const char* reason; // empty: reached
    };
    const std::vector<Case> cases = {
        {"nothing switched", [](Screen&) {}, ""},
        {"screen's raycaster off", [](Screen& s) { s.raycaster.SetEnabled(false); }, "raycaster off"},
        {"canvas group not interactable", [](Screen& s) { s.group.interactable = false; },
         "not interactable"},
        {"canvas group lets presses through", [](Screen& s) { s.group.blocksRaycasts = false; },
         "blocked by canvas group"},
        {"event system off", [](Screen& s) { s.eventSystem.SetEnabled(false); }, "event system off"},
        {"button hidden", [](Screen& s) { s.play.SetActive(false); }, "inactive"},
        {"screen hidden", [](Screen& s) { s.screen.SetActive(false); }, "inactive"},
        {"button not interactable", [](Screen& s) { s.button.interactable = false; }, "not interactable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool reachable = std::string(c.reason).empty();
        {
            Screen s;
            c.flip(s);
            // Needs no frame: the click has been delivered by the time the call returns.
            PressResult r = s.e.ui().PressControl("PlayButton");
            EXPECT_EQ(r.reached, reachable);
            EXPECT_EQ(r.reason, c.reason);
            EXPECT_EQ(s.clicks, reachable ? 1 : 0);
            // A refused press is traced as well, with the same reason as the result.
            auto presses = s.Events("press");
            ASSERT_EQ(presses.size(), 1u);
            EXPECT_EQ(presses[0]["control"], "PlayButton");
            EXPECT_EQ(presses[0]["reached"], reachable);
            EXPECT_EQ(presses[0]["reason"], c.reason);
        }
        {
            Screen s; // a finger on the button's centre meets the same switches
            c.flip(s);
            s.Tap(270, 480);
            EXPECT_EQ(s.clicks, reachable ? 1 : 0);
        }
    }
}

TEST(UiSystem, CoveredButtonIsNotReachedUntilTheCoverLetsPressesThrough) {
    Screen s;
    GameObject& overlay = s.e.scene().CreateObject("Overlay");
    // Sorts the overlay above the menu. The curtain has no button, yet its image takes the press,
    // so blocking depends on the image and not on a handler.
    overlay.AddComponent<Canvas>().sortingOrder = 1;
    auto& overlayRaycaster = overlay.AddComponent<GraphicRaycaster>();
    GameObject& curtain = s.e.scene().CreateObject("Curtain", &overlay);
    auto& curtainImage = curtain.AddComponent<Image>(Color{0, 0, 0, 0.5f}); // fills the whole canvas

    PressResult r = s.e.ui().PressControl("PlayButton");
    EXPECT_FALSE(r.reached);
    EXPECT_EQ(r.reason, "covered by Curtain");
    s.Tap(270, 480);
    EXPECT_EQ(s.clicks, 0);

    // A canvas without an enabled raycaster is not there for presses, though it still shows.
    overlayRaycaster.SetEnabled(false);
    s.Tap(270, 480);
    EXPECT_EQ(s.clicks, 1);
    overlayRaycaster.SetEnabled(true);

    curtainImage.raycastTarget = false;
    EXPECT_TRUE(s.e.ui().PressControl("PlayButton").reached);
    EXPECT_EQ(s.clicks, 2);

    // A lower sorting order puts the curtain under the menu.
    curtainImage.raycastTarget = true;
    overlay.GetComponent<Canvas>()->sortingOrder = -1;
    EXPECT_TRUE(s.e.ui().PressControl("PlayButton").reached);
}

TEST(UiSystem, ExceptionFromOnClickIsReportedAndInputGoesOn) {
    Screen s;
    s.button.onClick = [] { throw std::runtime_error("store unreachable"); };
    s.Tap(270, 480);
    // The exception was caught and counted on the way; had it left the engine's frame, the test
    // would have ended at the tap.
    EXPECT_EQ(s.e.errorCount(), 1);
    auto errors = s.Events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["where"], "onClick");
    EXPECT_EQ(errors[0]["what"], "store unreachable");

    // The same button works on with a new handler, so the earlier throw did not leave it stuck.
    s.button.onClick = [&s] { ++s.clicks; };
    s.Tap(270, 480);
    EXPECT_EQ(s.clicks, 1);
}

TEST(UiSystem, RectanglesNestThroughParentsAndScaleWithTheLetterBoxedCanvas) {
    Screen s;
    GameObject& panel = s.e.scene().CreateObject("Panel", &s.screen);
    panel.AddComponent<RectTransform>(Vector2{100, 200}, Vector2{600, 800}); // y up
    GameObject& fill = s.e.scene().CreateObject("Fill", &panel);             // no RectTransform
    fill.transform().localScale = {0.5f, 0.5f, 1};
    GameObject& dot = s.e.scene().CreateObject("Dot", &fill);
    dot.AddComponent<RectTransform>(Vector2{100, 0}, Vector2{100, 100});

    // The panel's centre lies 100 × 0.5 = 50 px right of and 200 × 0.5 = 100 px above (270, 480),
    // at (320, 380). Taking off half of 300 × 400 gives the corner (170, 180).
    EXPECT_EQ(UiSystem::ScreenRectOf(panel), (Rect{170, 180, 300, 400}));
    // Without a RectTransform the fill takes its parent's rectangle, and its scale shrinks that
    // about the centre: 150 × 200 around (320, 380).
    EXPECT_EQ(UiSystem::ScreenRectOf(fill), (Rect{245, 280, 150, 200}));
    // Canvas and fill scales multiply to 0.25, so the offset of 100 becomes 25 px, the centre
    // (345, 380) and the side 25.
    EXPECT_EQ(UiSystem::ScreenRectOf(dot), (Rect{332.5f, 367.5f, 25, 25}));

    // A wider view keeps the 9:16 canvas at the height's scale, centred.
    s.e.SetScreenSize(1080, 960);
    // Height still sets the scale at 0.5, so the canvas is 540 wide with (1080 - 540) / 2 = 270 px
    // left over on either side; x moves from 170 to 440.
    EXPECT_EQ(UiSystem::ScreenRectOf(panel), (Rect{440, 180, 300, 400}));
    // The panel covers this point too but has no Image, so the hit goes to the button. The next
    // point, x = 100, lies left of the canvas.
    EXPECT_EQ(UiSystem::HitTest({540, 480}), &s.play);
    EXPECT_EQ(UiSystem::HitTest({100, 480}), nullptr);
}
