/*
 * Moves one item through two phases, told apart by isCaught. Until it is caught, Update slides it
 * between the walls. EnterPinata sets the flag, and from then on Update draws it towards the
 * pinata while a tween shrinks it with the same ease and duration. The tween's completion pulses
 * the pinata and destroys the item.
 */
#include "core/ItemEngine.h"

#include "core/PlayerEngine.h"
#include "gadgets/GoVFX.h"
#include "platform/base/Clock.h"
#include "platform/base/Random.h"
#include "platform/physics/Collider2D.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Transform.h"
#include "platform/tween/Tween.h"

void ItemEngine::Start() {
    // The spread gives speeds from 1.25 to 4.75, so the sign stays positive and moveRight alone
    // decides the direction.
    moveSpeed += engine::Random::Float(-1.25f, 2.25f);
    if (PlayerEngine* pinata = PlayerEngine::Instance())
        player = engine::Weak<engine::GameObject>(&pinata->gameObject());
    initialPosition = transform().position();
}

void ItemEngine::Update() {
    const float dt = engine::Time::deltaTime();
    engine::Transform& t = transform();
    if (!isCaught) {
        const float d = moveRight ? 1.0f : -1.0f;
        t.SetPosition(t.position() + t.rotation().Rotate({d * moveSpeed * dt, 0, 0}));
        // The direction is set by side rather than flipped, so an item still beyond the wall on
        // the next frame, such as one spawned at 2.3, keeps heading back in.
        const float x = t.position().x;
        if (x >= xRangeBoundary)
            moveRight = false;
        else if (x <= -xRangeBoundary)
            moveRight = true;
        return;
    }
    engine::GameObject* target = player.get();
    if (!target || target->destroyed()) return;
    elapsedTime += dt;
    // InOutBack dips below 0 and rises above 1 on its way; the outer clamp cuts both off.
    const float e = engine::Clamp01(
        engine::EaseEvaluate(enterPinataEase, engine::Clamp01(elapsedTime / enterPinataDuration)));
    const engine::Vector3 to = target->transform().position();
    // Homes onto where the pinata is now, never past it.
    t.SetPosition(e >= 1 ? to : initialPosition + (to - initialPosition) * e);
}

void ItemEngine::EnterPinata() {
    if (isCaught) return;
    enterPinataDuration += engine::Random::Float(-0.1f, 0.1f);
    isCaught = true;
    if (!player)
        if (PlayerEngine* pinata = PlayerEngine::Instance())
            player = engine::Weak<engine::GameObject>(&pinata->gameObject());
    if (auto* collider = GetComponent<engine::Collider2D>()) gameObject().scene().Destroy(*collider);
    const engine::Vector3 at = transform().position();
    if (GoVFX* vfx = GoVFX::Instance()) vfx->RequestVfx("VFX_ItemCollection", at.xy());

    // Either object may be destroyed before the tween completes, so the callback holds weak
    // references and tests them.
    const engine::Weak<engine::GameObject> self(&gameObject());
    const engine::Weak<engine::GameObject> pinata = player;
    engine::Tween::Scale(gameObject(), {0, 0, 0}, enterPinataDuration)
        .SetEase(enterPinataEase)
        .OnComplete([self, pinata] {
            engine::GameObject* obj = self.get();
            if (!obj || obj->destroyed()) return;
            // The tween keeps its own clock: land on the pinata even if it ends a frame before ours.
            if (engine::GameObject* target = pinata.get(); target && !target->destroyed())
                obj->transform().SetPosition(target->transform().position());
            if (PlayerEngine* p = PlayerEngine::Instance()) p->OnCollectionInflate();
            obj->scene().Destroy(*obj);
        });

    elapsedTime = 0;
    initialPosition = at;
}
