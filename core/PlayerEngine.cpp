#include "core/PlayerEngine.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "backend/CloudSaveSystem.h"
#include "core/CameraEngine.h"
#include "core/CapacityModel.h"
#include "core/CurrencyModel.h"
#include "core/GameManager.h"
#include "core/ItemEngine.h"
#include "core/LevelManager.h"
#include "core/SoundManager.h"
#include "core/UIManager.h"
#include "gadgets/GoVFX.h"
#include "platform/base/Clock.h"
#include "platform/base/Math.h"
#include "platform/base/Trace.h"
#include "platform/scene/Input.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Transform.h"
#include "platform/tween/Tween.h"

PlayerEngine* PlayerEngine::instance = nullptr;

namespace {
constexpr float kSurfaceClearance = 5;   // the ascent ends once the pinata is this far above the surface
constexpr double kRampSeconds = 1.5;     // game seconds from the start speed to the top speed
constexpr float kDragPixelsPerUnit = 90; // drag pixels that add one rising speed of sideways speed
constexpr float kAnchorCatchUp = 10;     // per second: how fast the anchor trails the finger
constexpr float kLeanPerUnitSpeed = 5;   // degrees of lean per unit per second sideways
constexpr float kMaxLean = 30;           // degrees
constexpr float kLeanResponse = 5;       // per second
constexpr double kHeightInterval = 0.5;  // game seconds between depth reports
constexpr float kPulseScale = 1.25f;
constexpr float kPulseSeconds = 0.06f;

void Play(const char* key, SoundManager::Rnd rnd) {
    if (SoundManager* sound = SoundManager::Instance()) sound->PlaySound(key, rnd, 0.7f, false, 1.0f);
}

// Turns the visual towards `target` by the step's share; the root never turns, the visual does.
void LeanTowards(engine::GameObject* visual, engine::Quaternion target, float dt) {
    if (!visual) return;
    engine::Transform& t = visual->transform();
    t.SetRotation(engine::Quaternion::Slerp(t.rotation(), target, std::min(1.0f, dt * kLeanResponse)));
}
} // namespace

void PlayerEngine::Awake() {
    instance = this;
}

void PlayerEngine::OnDestroy() {
    if (instance == this) instance = nullptr;
}

void PlayerEngine::FetchParts() {
    if (!col) col = GetComponent<engine::CircleCollider2D>();
    if (!rb) rb = GetComponent<engine::Rigidbody2D>();
}

void PlayerEngine::Start() {
    FetchParts();
    // Nothing is met on the way down: the collider waits for the ascent.
    if (col) col->SetEnabled(false);
    (void)StartRoutine(DisplayCurrentHeight());
}

void PlayerEngine::FixedUpdate() {
    const float dt = engine::Time::deltaTime();
    if (fixedRisingStateActive) {
        // Dynamic, not kinematic: the world reports no contact between kinematic and static bodies.
        if (rb) rb->SetKinematic(false);
        if (col) col->SetEnabled(true);
        const float rise = playerCurrentSpeed * dt;
        const float vx = userInputActive ? offset / kDragPixelsPerUnit * rise : 0;
        if (rb) rb->SetVelocity({AlongTheWalls(vx, dt), rise});
        // The lean shows the drag, also while a wall holds the body back.
        const float angle = std::clamp(vx * kLeanPerUnitSpeed, -kMaxLean, kMaxLean);
        // Moving right leans clockwise.
        LeanTowards(pinataObject, engine::Quaternion::AngleAxisZ(-angle), dt);
    } else {
        if (rb) rb->SetVelocity({0, 0});
        if (col) col->SetEnabled(false);
        LeanTowards(pinataObject, engine::Quaternion::Identity(), dt);
    }
}

float PlayerEngine::AlongTheWalls(float vx, float dt) const {
    if (!(dt > 0) || !std::isfinite(wallX)) return vx;
    // The collider's own radius: the swallow pulse swells the look, not the room it takes.
    const float radius = col ? col->radius : 0;
    const float limit = std::max(0.0f, wallX - radius);
    const float x = transform().position().x;
    // This step ends at the wall at the furthest; the rise goes on, so the pinata slides up it.
    return std::clamp(vx, (-limit - x) / dt, (limit - x) / dt);
}

void PlayerEngine::OnTriggerEnter2D(engine::Collider2D& other) {
    engine::GameObject& obj = other.gameObject();
    const std::string& tag = obj.tag();
    if (tag == "Item" || tag == "RareItem") {
        const bool rare = tag == "RareItem";
        const engine::Vector3 at = obj.transform().position();
        Play(rare ? "RareItem" : "ItemCollection", rare ? SoundManager::Rnd::Low : SoundManager::Rnd::Mid);
        if (CurrencyModel* currency = CurrencyModel::Instance())
            currency->AddDuringValue(at.y, rare, at.xy());
        // May end the ascent when this was the last unit; the item is swallowed all the same.
        if (CapacityModel* capacity = CapacityModel::Instance()) capacity->OnItemCollectionDeductCapacity();
        if (ItemEngine* item = obj.GetComponent<ItemEngine>()) item->EnterPinata();
    } else if (tag == "Obstacle") {
        // It bursts where it was met and the view shakes: the player sees what stopped the run.
        const engine::Vector3 at = obj.transform().position();
        engine::Trace::Event("hit", {{"x", at.x}, {"y", at.y}});
        if (GoVFX* vfx = GoVFX::Instance()) vfx->RequestVfx("VFX_Hit", at.xy());
        if (CameraEngine* cam = CameraEngine::Instance())
            cam->Shake(CameraEngine::kHitShakeSeconds, CameraEngine::kHitShakeAmplitude);
        // Gone at once, so a revive never meets the same obstacle again.
        obj.scene().Destroy(obj);
        fixedRisingStateActive = false;
        if (GameManager* gm = GameManager::Instance()) gm->OfferRevive();
        Play("ReviveOffer", SoundManager::Rnd::None);
    }
}

void PlayerEngine::TriggerAscend() {
    FetchParts();
    if (col) col->SetEnabled(true);
    if (CameraEngine* cam = CameraEngine::Instance()) cam->FollowTarget(true, &gameObject());
    (void)StartRoutine(Ascend());
}

void PlayerEngine::EndAscend() {
    if (ascentEnded) return;
    ascentEnded = true;
    fixedRisingStateActive = false;
    if (col) col->SetEnabled(false);
    StopAllRoutines();
    if (CameraEngine* cam = CameraEngine::Instance()) cam->FollowTarget(false, nullptr);
    if (LevelManager* level = LevelManager::Instance()) (void)StartRoutine(level->PinataTwitchMotion());
    if (pinataObject) pinataObject->transform().SetRotation(engine::Quaternion::Identity());
}

void PlayerEngine::OnCollectionInflate() {
    engine::Tween::Scale(gameObject(), {kPulseScale, kPulseScale, 0}, kPulseSeconds)
        .SetLoops(2, engine::LoopType::Yoyo);
}

void PlayerEngine::CheckIfPlayerResurfaced() {
    if (transform().position().y > kSurfaceClearance) EndAscend();
}

engine::Routine PlayerEngine::Ascend() {
    playerCurrentSpeed = 25;
    fixedRisingStateActive = true;
    (void)StartRoutine(OnAscendAccelerate());
    for (;;) {
        CheckIfPlayerResurfaced();
        if (engine::Input::GetPointerDown()) makeShiftPos = engine::Input::PointerX();
        if (engine::Input::GetPointer()) {
            // Relative drag: the anchor catches up with a finger held still, so the push fades.
            const float x = engine::Input::PointerX();
            offset = x - makeShiftPos;
            makeShiftPos += (x - makeShiftPos) *
                            std::min(1.0f, std::max(0.0f, engine::Time::deltaTime() * kAnchorCatchUp));
            userInputActive = true;
        } else {
            userInputActive = false;
        }
        co_await engine::NextFrame{};
    }
}

engine::Routine PlayerEngine::OnAscendAccelerate() {
    const double startTime = engine::Time::time();
    const float initialSpeed = playerCurrentSpeed;
    while (engine::Time::time() < startTime + kRampSeconds) {
        const float t =
            engine::Clamp01(static_cast<float>((engine::Time::time() - startTime) / kRampSeconds));
        playerCurrentSpeed = initialSpeed + (maxPlayerSpeed - initialSpeed) * t;
        co_await engine::NextFrame{};
    }
    playerCurrentSpeed = maxPlayerSpeed;
}

engine::Routine PlayerEngine::DisplayCurrentHeight() {
    for (;;) {
        double deepest = 0;
        if (const auto record = CloudSaveSystem::cloudSaveData)
            deepest = std::max<int32_t>(record->LengthLevel, 0);
        // In double: the depth of an absurd record is beyond what a float keeps exactly.
        const double depth = std::clamp(-static_cast<double>(transform().position().y), 0.0, deepest);
        const auto value = static_cast<int32_t>(depth);
        if (UIManager* ui = UIManager::Instance()) ui->RefreshDuringHeight(value);
        engine::Trace::Event("height", {{"value", value}});
        co_await engine::WaitForSeconds(kHeightInterval);
    }
}
