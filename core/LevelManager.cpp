#include "core/LevelManager.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "backend/CloudSaveSystem.h"
#include "core/CameraEngine.h"
#include "core/GameManager.h"
#include "core/ItemModel.h"
#include "core/PlayerEngine.h"
#include "core/SoundManager.h"
#include "platform/base/Clock.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Transform.h"

LevelManager* LevelManager::instance = nullptr;

namespace {
constexpr int64_t kRestBelowDepth = 5; // the pinata rests this far below the run's depth
constexpr float kDropHeight = 10;      // it falls into view from this far above its rest
constexpr double kTwitchPause = 0.25;  // game seconds between the end of the ascent and the twitch

int32_t LengthLevel() {
    const auto record = CloudSaveSystem::cloudSaveData;
    return record ? record->LengthLevel : 0;
}

// The x and y of `to` reached by `t` from where the object is now; z is always 0.
void StepTowards(engine::Transform& t, engine::Vector2 to, float fraction) {
    engine::Vector3 p = t.position();
    fraction = engine::Clamp01(fraction);
    t.SetPosition({p.x + (to.x - p.x) * fraction, p.y + (to.y - p.y) * fraction, 0});
}
} // namespace

void LevelManager::Awake() {
    instance = this;
}

void LevelManager::OnDestroy() {
    if (instance == this) instance = nullptr;
}

void LevelManager::CreateNewLevel() {
    (void)StartRoutine(DescendPlayerMotion());
}

engine::Routine LevelManager::DescendPlayerMotion() {
    if (GameManager* gm = GameManager::Instance()) {
        if (gm->menu) gm->menu->SetActive(false);
        if (gm->gameplay) gm->gameplay->SetActive(true);
    }

    // In 64 bits: a record holding a depth near the 32-bit limit must not wrap into the sky.
    playerDescend_TargetY = static_cast<float>(-kRestBelowDepth - static_cast<int64_t>(LengthLevel()));
    const engine::Vector3 start{0, playerDescend_TargetY + kDropHeight, 0};
    const engine::Vector3 end{0, playerDescend_TargetY, 0};

    engine::GameObject& pinata = gameObject().scene().Instantiate(playerTemplate, start);
    player = engine::Weak<engine::GameObject>(&pinata);

    if (ItemModel* items = ItemModel::Instance()) (void)StartRoutine(items->ItemSpawner(&pinata));
    if (CameraEngine* cam = CameraEngine::Instance())
        cam->SetFixedPosition({0, playerDescend_TargetY + cam->offsetAbovePlayer});

    float elapsed = 0;
    while (elapsed < playerDescend_Duration) {
        engine::GameObject* p = player.get();
        if (!p || p->destroyed()) co_return;
        const float t = engine::Clamp01(elapsed / playerDescend_Duration);
        p->transform().SetPosition(start + (end - start) * t);
        elapsed += engine::Time::deltaTime();
        co_await engine::NextFrame{};
    }

    engine::GameObject* p = player.get();
    if (!p || p->destroyed()) co_return;
    p->transform().SetPosition(end);
    if (PlayerEngine* pinataEngine = p->GetComponent<PlayerEngine>()) pinataEngine->TriggerAscend();
}

engine::Routine LevelManager::PinataTwitchMotion() {
    co_await engine::WaitForSeconds(kTwitchPause);

    engine::GameObject* p = player.get();
    if (!p || p->destroyed()) co_return;
    const engine::Vector2 downTarget{0, p->transform().position().y - exitTwitch_YPosDownBuffer};
    float elapsedDown = 0;
    while (elapsedDown < exitTwitch_DownPartDuration) {
        // From wherever it is now, so the sink eases out and slides back onto the centre line.
        StepTowards(p->transform(), downTarget, elapsedDown / exitTwitch_DownPartDuration);
        elapsedDown += engine::Time::deltaTime();
        co_await engine::NextFrame{};
        p = player.get();
        if (!p || p->destroyed()) co_return;
    }
    p->transform().SetPosition({downTarget.x, downTarget.y, 0});
    if (SoundManager* sound = SoundManager::Instance())
        sound->PlaySound("TwitchEnd", SoundManager::Rnd::Low, 0.7f, false, 1.0f);

    const engine::Vector2 upTarget{0, p->transform().position().y + exitTwitch_YPosUpBugger};
    float elapsedUp = 0;
    while (elapsedUp < exitTwitch_UpPartDuration) {
        const float t = elapsedUp / exitTwitch_UpPartDuration;
        StepTowards(p->transform(), upTarget, t);
        // The jump is cut short: it snaps to the top once it is half way through.
        if (t > exitTwitch_UpPartDuration * 0.5f) break;
        elapsedUp += engine::Time::deltaTime();
        co_await engine::NextFrame{};
        p = player.get();
        if (!p || p->destroyed()) co_return;
    }
    p->transform().SetPosition({upTarget.x, upTarget.y, 0});

    if (GameManager* gm = GameManager::Instance()) (void)StartRoutine(gm->SessionEndProcedure());
}

void LevelManager::DestroyLevel() {
    if (CameraEngine* cam = CameraEngine::Instance()) cam->SetFixedPosition({0, 0});

    engine::Scene& scene = gameObject().scene();
    std::vector<engine::GameObject*> leftovers = scene.FindGameObjectsWithTag("Item");
    for (const char* tag : {"RareItem", "Obstacle"}) {
        std::vector<engine::GameObject*> more = scene.FindGameObjectsWithTag(tag);
        leftovers.insert(leftovers.end(), more.begin(), more.end());
    }
    for (engine::GameObject* obj : leftovers)
        scene.Destroy(*obj);

    if (engine::GameObject* p = player.get()) scene.Destroy(*p);
    player.reset();

    if (ItemModel* items = ItemModel::Instance()) items->withoutEnemies = false;
}
