// The virtual pointer: a finger moved by code that drags as the real one does and presses nothing.
#include <gtest/gtest.h>

#include "platform/engine/Engine.h"
#include "platform/scene/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"

using namespace engine;

TEST(VirtualPointer, DragsAsThePrimaryPointerAndLiftsWhereItWas) {
    Input in;
    in.BeginFrame();
    // The point matters only for the call that puts the finger down. Later calls ignore it and add
    // the 5 to x.
    in.DragVirtual(5, {100, 400});
    EXPECT_TRUE(in.pointerDown());
    EXPECT_TRUE(in.pointerHeld());
    EXPECT_EQ(in.pointerPosition().x, 100) << "the first drag puts it down where it starts";
    for (int i = 0; i < 3; ++i) {
        in.BeginFrame();
        // Fed before the drag in the same frame, so a hover that moved the virtual finger would
        // show up in the final position.
        in.FeedMove(900, 10); // the mouse hovering elsewhere
        in.DragVirtual(5, {100, 400});
        EXPECT_FALSE(in.pointerDown());
        EXPECT_TRUE(in.pointerVirtual());
    }
    // 100 plus three drags of 5; the call that put the finger down did not move it.
    EXPECT_EQ(in.pointerPosition().x, 115);
    in.BeginFrame();
    in.LiftVirtual();
    EXPECT_TRUE(in.pointerUp());
    EXPECT_FALSE(in.pointerHeld());
    // The flag lasts through the frame of the lift, so whoever handles pointerUp can still tell
    // whose it was. The next BeginFrame clears it.
    EXPECT_TRUE(in.pointerVirtual()) << "its lift belongs to it";
    in.BeginFrame();
    EXPECT_FALSE(in.pointerVirtual());
}

TEST(VirtualPointer, YieldsToTheRealPointer) {
    Input in;
    in.BeginFrame();
    in.FeedDown(50, 50);
    in.DragVirtual(5, {100, 400});
    EXPECT_EQ(in.pointerPosition().x, 50) << "a real finger is down: it cannot go down";
    EXPECT_FALSE(in.pointerVirtual());
    in.BeginFrame();
    in.FeedUp(50, 50);
    // The real finger's lift gets a frame of its own, and from the next one the virtual finger may
    // go down.
    in.BeginFrame();
    in.DragVirtual(5, {100, 400});
    in.BeginFrame();
    in.FeedDown(300, 300); // a real press takes over at once
    // Both edges show in one frame: the up is the virtual finger's, the down is the real one's,
    // and the pointer stays held.
    EXPECT_TRUE(in.pointerDown());
    EXPECT_TRUE(in.pointerUp()) << "the virtual finger lifted";
    EXPECT_TRUE(in.pointerHeld());
    EXPECT_FALSE(in.pointerVirtual());
    EXPECT_EQ(in.pointerPosition().x, 300);
    in.LiftVirtual(); // nothing of it is left to lift
    EXPECT_TRUE(in.pointerHeld());
}

TEST(VirtualPointer, PressesNothingUnderIt) {
    Engine e;
    e.scene().CreateObject("EventSystem").AddComponent<EventSystem>();
    GameObject& ui = e.scene().CreateObject("Canvas");
    ui.AddComponent<Canvas>();
    ui.AddComponent<GraphicRaycaster>();
    GameObject& button = e.scene().CreateObject("Button_Everywhere", &ui);
    // Covers the whole view, so the drag cannot miss the button or slide off it.
    button.AddComponent<RectTransform>(Vector2{0, 0}, Vector2{1080, 1920});
    button.AddComponent<Image>();
    int clicks = 0;
    button.AddComponent<Button>().onClick = [&] { ++clicks; };
    // BeginFrame comes first because it clears the last frame's edges; the feed then sets this
    // frame's, and Frame lets the event system see them.
    auto frame = [&](auto feed) {
        e.input().BeginFrame();
        feed();
        e.Frame(1.0 / 60);
    };
    frame([&] { e.input().DragVirtual(10, {270, 480}); });
    // Five more drags of 10 px take the finger from x 270 to 320, still over the button when it
    // lifts.
    for (int i = 0; i < 5; ++i)
        frame([&] { e.input().DragVirtual(10, {270, 480}); });
    frame([&] { e.input().LiftVirtual(); });
    EXPECT_EQ(clicks, 0);
    // The same spot pressed by a real finger shows that the button is wired up, so the zero above
    // comes from the pointer being virtual.
    frame([&] { e.input().FeedDown(270, 480); });
    frame([&] { e.input().FeedUp(270, 480); });
    EXPECT_EQ(clicks, 1) << "a real tap still clicks";
}
