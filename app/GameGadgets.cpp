#include "app/GameGadgets.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "app/GameArt.h"
#include "core/PlayerEngine.h"
#include "gadgets/GoAutoPromo.h"
#include "gadgets/GoGadget.h"
#include "gadgets/GoRawScroll.h"
#include "gadgets/GoRotate.h"
#include "gadgets/GoSpriteGhost.h"
#include "gadgets/GoTextFileDebug.h"
#include "gadgets/GoUIAnimate.h"
#include "gadgets/PromoAutoScreenshooter.h"
#include "platform/engine/Engine.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/RectTransform.h"

using namespace engine;

namespace app {

namespace {
// The trail of a pinata at full speed: three ghosts a batch, a batch every few frames, gone in 0.3 s.
constexpr int32_t kTrailGhosts = 3;
constexpr float kTrailDelay = 0.05f;
constexpr float kTrailFade = 0.3f;

// Turns the shake on when the dialog opens and off after one burst or when it closes, whichever
// comes first; switching it off puts the contents back where they started.
class ShakeBurst : public Component {
public:
    Weak<GoUIAnimate> shake;
    void OnEnable() override {
        if (GoUIAnimate* s = shake.get()) {
            s->SetEnabled(true);
            (void)StartRoutine(EndBurst(s->animationDuration));
        }
    }
    void OnDisable() override {
        if (GoUIAnimate* s = shake.get()) s->SetEnabled(false);
    }

private:
    Routine EndBurst(float seconds) {
        co_await WaitForSecondsRealtime(seconds);
        if (GoUIAnimate* s = shake.get()) s->SetEnabled(false);
    }
};

// Hands a fresh copy to the hub's rotation once the scene has woken it.
class SpinOnSpawn : public Component {
public:
    void Start() override {
        if (GoGadget* hub = GoGadget::Instance())
            (void)hub->GoRotate(&gameObject(), GameGadgets::kSpinDegreesPerSecond, true, false);
    }
};

// Follows the pinata's ascent: the trail runs while it rises at full speed and stops when it does not.
class PinataTrail : public Component {
public:
    Weak<GameObject> look;
    void Update() override {
        const PlayerEngine* player = GetComponent<PlayerEngine>();
        const bool fast = player && player->fixedRisingStateActive && player->atTopSpeed();
        if (fast != trailing) Switch(fast);
    }
    void OnDisable() override {
        if (trailing) Switch(false);
    }

private:
    void Switch(bool on) {
        GoGadget* hub = GoGadget::Instance();
        GameObject* target = look.get();
        trailing = on;
        if (!hub || !target) return;
        if (on)
            hub->GoSpriteGhost(target, kTrailGhosts, kTrailDelay, kTrailFade);
        else if (auto* ghosts = hub->GetComponent<GoSpriteGhost>())
            ghosts->StopGhosting(target);
    }
    bool trailing = false;
};
} // namespace

std::function<std::time_t()> GameGadgets::WallClock(const Engine& e) {
    const long long start = e.settings().Int("clock.start");
    if (start <= 0) return {};
    return [start] {
        return static_cast<std::time_t>(start + static_cast<long long>(Engine::Current().clock().realtime()));
    };
}

void GameGadgets::Install(Engine& e, Scene& s) {
    const long long interval = e.settings().Int("promo.interval");
    if (interval < 1 || interval > std::numeric_limits<int32_t>::max())
        throw std::invalid_argument("setting 'promo.interval' must be a whole number of seconds from 1");
    const auto clock = WallClock(e);

    GameObject& hubObj = s.CreateObject("GoGadget");
    hubObj.AddComponent<GoRotate>();
    hubObj.AddComponent<GoSpriteGhost>();
    GoAutoPromo& promo = hubObj.AddComponent<GoAutoPromo>();
    promo.screenshotInterval = static_cast<int32_t>(interval);
    promo.wallClock = clock;
    hubObj.AddComponent<GoTextFileDebug>().wallClock = clock;
    hubObj.AddComponent<GoGadget>(e.settings().Bool("gadgets.auto_promo"),
                                  e.settings().Bool("gadgets.text_file_debug"));

    GameObject& shooterObj = s.CreateObject("PromoAutoScreenshooter");
    PromoAutoScreenshooter& shooter = shooterObj.AddComponent<PromoAutoScreenshooter>();
    shooter.screenshotInterval = static_cast<int32_t>(interval);
    shooter.wallClock = clock;
    shooter.SetEnabled(e.settings().Bool("promo.screenshots"));
}

void GameGadgets::Pulse(GameObject& button) {
    GoUIAnimate& pulse = button.AddComponent<GoUIAnimate>(GoUIAnimate::Options::ShrinkAndExpand);
    pulse.minimumScale = 0.92f;
    pulse.maximumScale = 1;
    pulse.animationDuration = 0.8f;
}

void GameGadgets::AppearOnShow(GameObject& element) {
    GoUIAnimate& grow = element.AddComponent<GoUIAnimate>(GoUIAnimate::Options::AppearFromNothing);
    grow.minimumScale = 0;
    grow.maximumScale = 1;
    grow.animationDuration = 0.35f;
    // Nothing until its first showing starts the growth.
    element.transform().localScale = {0, 0, 0};
}

void GameGadgets::ShakeOnOpen(GameObject& dialog) {
    // The dialog is a canvas, which never moves: its contents move in a holder of their own.
    const std::vector<GameObject*> parts = dialog.children();
    GameObject& holder = dialog.scene().CreateObject(dialog.name() + "_Content", &dialog);
    for (GameObject* part : parts)
        if (part->name() != dialog.name() + "_Dim") part->SetParent(&holder, false);
    GoUIAnimate& shake = holder.AddComponent<GoUIAnimate>(GoUIAnimate::Options::Shake);
    shake.shakeDistance = kShakeDistance;
    shake.animationDuration = kShakeSeconds;
    shake.SetEnabled(false);
    dialog.AddComponent<ShakeBurst>().shake = &shake;
}

void GameGadgets::ScrollingPattern(GameObject& screen) {
    GameObject& obj = screen.scene().CreateObject(screen.name() + "_Pattern", &screen);
    obj.AddComponent<RectTransform>(Vector2{0, 0},
                                    Vector2{Canvas::kReferenceWidth, Canvas::kReferenceHeight});
    RawImage& image = obj.AddComponent<RawImage>();
    image.texture = GameArt::CandyPattern();
    // Tiles of 270 reference units: four across, the same square tiles down the screen.
    image.uvRect = {0, 0, 4, 4 * Canvas::kReferenceHeight / Canvas::kReferenceWidth};
    image.raycastTarget = false;
    obj.AddComponent<GoRawScroll>(0.08f, false);
}

Template GameGadgets::Spinning(const Template& t) {
    return Template(t.name(), [t](GameObject& root) {
        t.Build(root);
        // An item drifts along its own x axis: only its look may turn, never the item itself.
        GameObject& look = root.scene().CreateObject(t.name() + "_Look", &root);
        if (SpriteRenderer* drawn = root.GetComponent<SpriteRenderer>()) {
            SpriteRenderer& copy = look.AddComponent<SpriteRenderer>(drawn->sprite);
            copy.color = drawn->color;
            copy.sortingLayer = drawn->sortingLayer;
            copy.sortingOrder = drawn->sortingOrder;
            drawn->SetEnabled(false);
            root.scene().Destroy(*drawn);
        }
        look.AddComponent<SpinOnSpawn>();
    });
}

void GameGadgets::Trail(GameObject& pinataRoot, GameObject& look) {
    pinataRoot.AddComponent<PinataTrail>().look = &look;
}

} // namespace app
