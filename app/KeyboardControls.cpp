#include "app/KeyboardControls.h"

#include "app/PauseMenu.h"
#include "platform/base/Clock.h"
#include "platform/base/Object.h"
#include "platform/engine/Engine.h"
#include "platform/scene/Input.h"
#include "platform/ui/UiSystem.h"

using namespace engine;

namespace app {

namespace {
// Topmost first: the first of these that a finger could press is what the key presses.
constexpr const char* kMainButtons[] = {
    "Button_CloseDataMismatch", // OK
    "Button_CloseError",        // OK
    "Button_CloseManual",       // GOT IT
    "Button_Update",            // UPDATE
    "Button_BackToMenu",        // MENU
    "Button_Start",             // PLAY
};
// The offers' video buttons are left to a deliberate press: a stray Space must not start a video.
// The consent tool's screens lie over everything else, so their ways back come first. Its first
// screen has a close only once an answer is kept: a first answer is never skipped by a key.
constexpr const char* kCloseButtons[] = {
    "Consent_Back",      "Consent_CCPAClose",    "Consent_Close",      "Button_CloseDataMismatch",
    "Button_CloseError", "Button_CloseSettings", "Button_CloseManual", "Button_WithoutEnemiesDecline",
};

bool PressFirst(Engine& e, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (e.ui().ProbeControl(names[i]).reached) return e.ui().PressControl(names[i]).reached;
    return false;
}

bool Went(const Input& in, Key a, Key b) {
    return in.keyDown(a) || in.keyDown(b);
}
bool Holds(const Input& in, Key a, Key b) {
    return in.keyHeld(a) || in.keyDown(a) || in.keyHeld(b) || in.keyDown(b);
}
} // namespace

void KeyboardControls::Awake() {
    Weak<KeyboardControls> self(this);
    hook_ = Engine::Current().AddFrameHook([self](double) {
        if (KeyboardControls* k = self.get()) k->OnFrame();
    });
}

void KeyboardControls::OnDestroy() {
    if (Engine::HasCurrent()) Engine::Current().RemoveFrameHook(hook_);
}

void KeyboardControls::OnFrame() {
    Engine& e = Engine::Current();
    const Input& in = e.input();
    Steer();
    // A full-screen ad covers the app: it takes no keys, and neither does what lies under it.
    if (e.pauseHeldBy(Engine::kPlatformPause)) return;
    PauseMenu* pause = PauseMenu::Instance();
    if (pause && pause->open()) {
        if (Went(in, Key::Escape, Key::P) || Went(in, Key::Enter, Key::Space)) pause->Resume();
        return;
    }
    if (Went(in, Key::Enter, Key::Space)) PressMain();
    if (in.keyDown(Key::Escape)) Back();
    if (in.keyDown(Key::P) && pause) pause->Pause("key");
}

void KeyboardControls::Steer() {
    Engine& e = Engine::Current();
    Input& in = e.input();
    const int dir = (Holds(in, Key::Right, Key::D) ? 1 : 0) - (Holds(in, Key::Left, Key::A) ? 1 : 0);
    if (dir == 0) {
        in.LiftVirtual();
        return;
    }
    if (e.paused()) return; // the finger waits where it is
    const float w = float(e.screenWidth());
    // Scaled time, as the game's anchor follows it: a freeze holds the finger too.
    const float dx = dir * def_.steerScreensPerSecond * w * Time::deltaTime();
    in.DragVirtual(dx, {w / 2, e.screenHeight() * def_.dragHeight});
}

void KeyboardControls::PressMain() {
    PressFirst(Engine::Current(), kMainButtons, std::size(kMainButtons));
}

void KeyboardControls::Back() {
    Engine& e = Engine::Current();
    if (PressFirst(e, kCloseButtons, std::size(kCloseButtons))) return;
    // The final game-over screen goes back to the menu; a run or its offers pause.
    if (e.ui().ProbeControl("Button_BackToMenu").reached) {
        e.ui().PressControl("Button_BackToMenu");
        return;
    }
    if (PauseMenu* pause = PauseMenu::Instance()) pause->Pause("key");
}

} // namespace app
