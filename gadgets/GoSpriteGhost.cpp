#include "gadgets/GoSpriteGhost.h"

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/render/SpriteRenderer.h"
#include "platform/scene/Scene.h"
#include "platform/scene/Transform.h"

void GoSpriteGhost::StartGhosting(engine::GameObject* targetObject, int32_t numberOfTrails, float delay,
                                  float fadeTime) {
    if (!targetObject) return;
    const uint64_t id = targetObject->id();
    StopGhosting(id);
    engine::RoutineHandle h = StartRoutine(
        GhostRoutine(engine::Weak<engine::GameObject>(targetObject), id, numberOfTrails, delay, fadeTime));
    // The first step runs inside the start: an inactive target has ended it already.
    if (!h.done()) activeGhosts[id] = std::move(h);
}

void GoSpriteGhost::StopGhosting(engine::GameObject* targetObject) {
    if (targetObject) StopGhosting(targetObject->id());
}

void GoSpriteGhost::StopGhosting(uint64_t id) {
    auto it = activeGhosts.find(id);
    if (it == activeGhosts.end()) return;
    engine::RoutineHandle h = std::move(it->second);
    activeGhosts.erase(it);
    StopRoutine(h);
}

void GoSpriteGhost::StopAllGhosting() {
    auto all = std::move(activeGhosts);
    activeGhosts.clear();
    for (auto& [id, h] : all)
        StopRoutine(h);
}

bool GoSpriteGhost::Ghosting(const engine::GameObject* targetObject) const {
    return targetObject && activeGhosts.contains(targetObject->id());
}

void GoSpriteGhost::OnDisable() {
    // The routines have stopped with the component; their fades would never end.
    activeGhosts.clear();
    for (auto& g : _fading)
        if (engine::GameObject* ghost = g.get(); ghost && !ghost->destroyed()) ghost->scene().Destroy(*ghost);
    _fading.clear();
}

engine::Routine GoSpriteGhost::GhostRoutine(engine::Weak<engine::GameObject> target, uint64_t id, int32_t n,
                                            float delay, float fadeTime) {
    for (;;) {
        engine::GameObject* t = target.get();
        // A destroyed target counts as inactive: there is nothing left to copy.
        if (!t || t->destroyed() || !t->activeSelf()) {
            StopGhosting(id);
            co_return;
        }
        CreateTrailSprite(*t, n, fadeTime);
        co_await engine::WaitForSeconds(delay);
    }
}

void GoSpriteGhost::CreateTrailSprite(engine::GameObject& target, int32_t n, float fadeTime) {
    if (n < 1) return;
    engine::Scene& scene = gameObject().scene();
    const float step = fadeTime / static_cast<float>(n);
    const auto* look = target.GetComponent<engine::SpriteRenderer>();
    _fading.erase(std::remove_if(_fading.begin(), _fading.end(), [](auto& g) { return !g.get(); }),
                  _fading.end());
    for (int32_t k = n; k >= 1; --k) {
        engine::GameObject& ghost = scene.CreateObject("Ghost");
        ghost.transform().SetPosition(target.transform().position());
        ghost.transform().SetRotation(target.transform().rotation());
        auto& renderer = ghost.AddComponent<engine::SpriteRenderer>();
        if (!look) {
            scene.Destroy(ghost);
            continue;
        }
        // Only these: the ghost keeps the default white tint, so just its opacity changes.
        renderer.sprite = look->sprite;
        ghost.transform().localScale = target.transform().localScale;
        renderer.sortingLayer = look->sortingLayer;
        renderer.sortingOrder = look->sortingOrder;
        _fading.emplace_back(&ghost);
        (void)StartRoutine(
            FadeSprite(engine::Weak<engine::GameObject>(&ghost), step * static_cast<float>(k)));
    }
}

engine::Routine GoSpriteGhost::FadeSprite(engine::Weak<engine::GameObject> ghost, float duration) {
    // The fall per frame follows the physics step, not the frame's length. A fade of no length
    // (or a nonsensical one) ends at once instead of never.
    const float fall = duration > 0 ? static_cast<float>(engine::Time::fixedDeltaTime()) / duration : 2.0f;
    float opacity = 1;
    auto paint = [&ghost](float a) {
        if (engine::GameObject* g = ghost.get())
            if (auto* r = g->GetComponent<engine::SpriteRenderer>()) r->color.a = std::max(a, 0.0f);
    };
    paint(opacity);
    while (opacity > 0) {
        opacity -= fall;
        paint(opacity);
        co_await engine::NextFrame{};
    }
    if (engine::GameObject* g = ghost.get(); g && !g->destroyed()) g->scene().Destroy(*g);
}
