#pragma once
// The event path from the pointer to the buttons. A press goes to the topmost raycast-target
// graphic under the pointer on a canvas whose GraphicRaycaster is enabled (graphics under a
// CanvasGroup with blocksRaycasts false are skipped), and from there to the Button on its object
// or nearest ancestor; releasing over the same button clicks it if the button and every
// CanvasGroup above it are interactable. Nothing reaches any control without an EventSystem.
#include <string>

#include "platform/base/Math.h"
#include "platform/base/Object.h"

namespace engine {

class Button;
class GameObject;
class Input;

struct PressResult {
    bool reached = false;
    std::string reason; // empty when reached; else why not, e.g. "raycaster off"
};

class UiSystem {
public:
    UiSystem();
    ~UiSystem();
    UiSystem(const UiSystem&) = delete;

    // Once per frame, after input was fed. The virtual pointer (Input::DragVirtual) is ignored.
    void ProcessPointer(const Input& input);

    // A scripted press of the named control: a click at the centre of its rectangle through
    // exactly the checks a finger meets. Traces "press" and clicks when it gets through.
    PressResult PressControl(const std::string& objectName);
    // The same checks without the click or the trace.
    PressResult ProbeControl(const std::string& objectName) const;

    // The element's rectangle in game-view pixels (y down) at the engine's screen size.
    static Rect ScreenRectOf(const GameObject& obj);
    // The object of the topmost graphic a press at pos (game-view pixels) would hit; null if none.
    static GameObject* HitTest(Vector2 pos);
    // The button held down by the pointer right now, if any (for the pressed tint).
    Button* pressedButton() const { return pressed_.get(); }

private:
    PressResult Check(const std::string& objectName, Button** button) const;
    void Release(Vector2 pos);

    Weak<Button> pressed_;
};

} // namespace engine
