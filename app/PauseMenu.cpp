#include "app/PauseMenu.h"

#include "app/UiKit.h"
#include "core/GameManager.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

using namespace engine;

namespace app {

PauseMenu* PauseMenu::instance = nullptr;

namespace {
// Over every screen of the game and its sync overlay, under the consent tool and the ads: an ad
// that covers the app covers its pause too.
constexpr int kOverlayOrder = 150;
const Color kDim = Color(0.05f, 0.02f, 0.1f, 0.78f);
const Color kGold = Color::Rgb(255, 214, 64);
const Color kSoftText = Color::Rgb(225, 210, 255);
const Color kViolet = Color::Rgb(112, 72, 176);

bool Shown(const GameObject* o) {
    return o && o->activeInHierarchy();
}
} // namespace

PauseMenu& PauseMenu::Assemble(Scene& s, GameObject& hud) {
    GameObject& root = UiKit::Screen(s, "PauseOverlay", kOverlayOrder);
    // The whole screen is the resume button: any press goes back to the run.
    GameObject& resume = UiKit::Panel(root, "Button_Resume", {0, 0}, {1080, 1920}, kDim);
    resume.AddComponent<Button>().onClick = [] {
        if (PauseMenu* p = Instance()) p->Resume();
    };
    UiKit::ShadowedLabel(resume, "Label_Paused", "PAUSED", {0, 90}, {1000, 220}, 170, kGold);
    UiKit::Label(resume, "Label_PausedHint", "Tap, Esc or P to go on", {0, -90}, {1000, 90}, 56, kSoftText);
    root.SetActive(false);

    // Top right, under the earnings counter: out of the way of a steering thumb.
    GameObject& button = UiKit::Button(hud, "Button_Pause", "", {445, 715}, {130, 130}, kViolet, [] {
        if (PauseMenu* p = Instance()) p->Pause("button");
    });
    for (float x : {-20.0f, 20.0f})
        UiKit::Panel(button, "Button_Pause_Bar", {x, 4}, {22, 64}, Color::White())
            .GetComponent<Image>()
            ->raycastTarget = false;

    PauseMenu& menu = s.CreateObject("PauseMenu").AddComponent<PauseMenu>();
    menu.overlay = &root;
    return menu;
}

void PauseMenu::Awake() {
    instance = this;
}

void PauseMenu::OnDestroy() {
    if (instance == this) instance = nullptr;
    if (Engine::HasCurrent()) Engine::Current().HoldPause(kPauseHolder, false);
}

void PauseMenu::OnApplicationFocus(bool focused) {
    // Nothing on the menu runs down while the player is away; a run and its offers do.
    if (!focused) Pause("focus");
}

bool PauseMenu::RunOn() const {
    const GameManager* gm = GameManager::Instance();
    return gm && (Shown(gm->gameplay) || Shown(gm->revive) || Shown(gm->gameOver));
}

bool PauseMenu::open() const {
    return Shown(overlay);
}

bool PauseMenu::Pause(const std::string& why) {
    if (open() || !RunOn() || !overlay) return false;
    overlay->SetActive(true);
    Engine::Current().HoldPause(kPauseHolder, true);
    Trace::Event("pause_menu", {{"open", true}, {"why", why}});
    return true;
}

void PauseMenu::Resume() {
    if (!open()) return;
    overlay->SetActive(false);
    Engine::Current().HoldPause(kPauseHolder, false);
    Trace::Event("pause_menu", {{"open", false}, {"why", "resume"}});
}

} // namespace app
