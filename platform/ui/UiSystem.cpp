/*
 * Turns pointer input and scripted presses into button clicks. ProcessPointer() keeps the button
 * under a press in pressed_, and Release() clicks it if the pointer comes up over the same one.
 * PressControl() instead runs Check() on a named object and clicks at once, leaving pressed_
 * alone. Both paths share HitTest(), Interactable() and Click(), so a scripted press obeys the
 * same rules as a finger.
 */
#include "platform/ui/UiSystem.h"

#include <exception>

#include "platform/base/Current.h"
#include "platform/base/Log.h"
#include "platform/base/ScreenSize.h"
#include "platform/base/Trace.h"
#include "platform/scene/Input.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/Graphic.h"
#include "platform/ui/GraphicRaycaster.h"

namespace engine {

namespace {
bool RaycasterOn(const Canvas& c) {
    for (GraphicRaycaster* r : c.gameObject().GetComponents<GraphicRaycaster>())
        if (r->isActiveAndEnabled()) return true;
    return false;
}

// The button a hit on obj belongs to: the nearest enabled one on obj or above it.
Button* ButtonFor(GameObject* obj) {
    for (GameObject* o = obj; o; o = o->parent())
        for (Button* b : o->GetComponents<Button>())
            if (b->isActiveAndEnabled()) return b;
    return nullptr;
}

// Climbs the whole parent chain, past the canvas too, so a single enabled group with interactable
// off stops the click. Disabled groups are ignored.
bool Interactable(const Button& b) {
    if (!b.interactable || !b.isActiveAndEnabled()) return false;
    for (const GameObject* o = &b.gameObject(); o; o = o->parent())
        for (CanvasGroup* cg : o->GetComponents<CanvasGroup>())
            if (cg->isActiveAndEnabled() && !cg->interactable) return false;
    return true;
}

// The same climb for blocksRaycasts. It lets Check() name this cause, which HitTest() would show
// only as a miss or as another object being hit.
bool RaysBlockedAbove(const GameObject& obj) {
    for (const GameObject* o = &obj; o; o = o->parent())
        for (CanvasGroup* cg : o->GetComponents<CanvasGroup>())
            if (cg->isActiveAndEnabled() && !cg->blocksRaycasts) return true;
    return false;
}

void Click(Button& b) {
    auto fn = b.onClick; // the handler may replace onClick while it runs
    if (!fn) return;
    try {
        fn();
    } catch (const std::exception& ex) {
        Log::ReportError("onClick", ex.what());
    } catch (...) {
        Log::ReportError("onClick", "unknown exception");
    }
}
} // namespace

UiSystem::UiSystem() = default;
UiSystem::~UiSystem() = default;

Rect UiSystem::ScreenRectOf(const GameObject& obj) {
    const ScreenSize& screen = Current<ScreenSize>::Get();
    return RectTransform::BoxOf(obj, float(screen.width), float(screen.height)).rect();
}

GameObject* UiSystem::HitTest(Vector2 pos) {
    if (!EventSystem::Current()) return nullptr;
    const ScreenSize& screen = Current<ScreenSize>::Get();
    auto canvases = Canvas::InDrawOrder(Current<Scene>::Get());
    for (auto c = canvases.rbegin(); c != canvases.rend(); ++c) {
        // A canvas without an enabled raycaster is passed over entirely, so the search goes on in
        // the canvases below it.
        if (!RaycasterOn(**c)) continue;
        auto elements = (*c)->Elements(float(screen.width), float(screen.height));
        for (auto el = elements.rbegin(); el != elements.rend(); ++el) {
            // An element without a graphic is a bare button area and has no raycastTarget to
            // consult.
            if (el->graphic && !el->graphic->raycastTarget) continue;
            if (!el->blocksRaycasts) continue;
            // The first box that contains the point ends the search even if its object has no
            // button, so a plain image covers the controls beneath it.
            if (el->box.rect().Contains(pos)) return el->object;
        }
    }
    return nullptr;
}

void UiSystem::ProcessPointer(const Input& input) {
    if (input.pointerVirtual()) return; // it steers; it presses nothing
    const Vector2 pos = input.pointerPosition();
    // A press that hits nothing, or something without a button, leaves pressed_ empty, so the
    // release that follows clicks nothing.
    auto press = [&] { pressed_ = ButtonFor(HitTest(pos)); };
    // Down and up in one frame: a tap if the pointer is up now, else a release then a new press.
    if (input.pointerDown() && input.pointerUp()) {
        if (input.pointerHeld()) {
            Release(pos);
            press();
        } else {
            press();
            Release(pos);
        }
    } else if (input.pointerDown()) {
        press();
    } else if (input.pointerUp()) {
        Release(pos);
    }
}

void UiSystem::Release(Vector2 pos) {
    Button* b = pressed_.get();
    // Cleared before any click, so pressedButton() is already null while the handler runs, and
    // every release ends the press whether or not it clicks.
    pressed_.reset();
    // Interactability is tested on release, not on press: a button that is switched off can be
    // held down but does not click.
    if (!b || ButtonFor(HitTest(pos)) != b || !Interactable(*b)) return;
    Trace::Event("click", {{"control", b->gameObject().name()}});
    Click(*b);
}

// The order of the tests decides which reason is reported: specific causes come before the hit
// test, which could not tell them apart. *button is written only on success.
PressResult UiSystem::Check(const std::string& name, Button** button) const {
    GameObject* obj = Current<Scene>::Get().Find(name);
    if (!obj) return {false, "not found"};
    if (!obj->activeInHierarchy()) return {false, "inactive"};
    if (!EventSystem::Current()) return {false, "event system off"};
    // The name may be that of a child, such as a label; the button is then found above it, but the
    // point tested is the child's centre.
    Button* b = ButtonFor(obj);
    if (!b) return {false, "no button"};
    Canvas* canvas = Canvas::Of(*obj);
    if (!canvas || !canvas->isActiveAndEnabled()) return {false, "no canvas"};
    if (!RaycasterOn(*canvas)) return {false, "raycaster off"};
    if (RaysBlockedAbove(*obj)) return {false, "blocked by canvas group"};
    const Rect r = ScreenRectOf(*obj);
    // For a rectangle at x 100 with width 60, the point tested is at x 130.
    GameObject* hit = HitTest({r.x + r.width / 2, r.y + r.height / 2});
    if (!hit) return {false, "nothing under its centre"};
    // Compares buttons rather than objects, so a child graphic lying over the centre does not
    // count as covering its own button.
    if (ButtonFor(hit) != b) return {false, "covered by " + hit->name()};
    if (!Interactable(*b)) return {false, "not interactable"};
    *button = b;
    return {true, ""};
}

PressResult UiSystem::ProbeControl(const std::string& name) const {
    Button* b = nullptr;
    return Check(name, &b);
}

PressResult UiSystem::PressControl(const std::string& name) {
    Button* b = nullptr;
    PressResult r = Check(name, &b);
    // Traced before the click, so the press comes ahead of anything the handler traces; failed
    // presses are recorded too, with their reason.
    Trace::Event("press", {{"control", name}, {"reached", r.reached}, {"reason", r.reason}});
    if (r.reached) Click(*b);
    return r;
}

} // namespace engine
