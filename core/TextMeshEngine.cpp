/*
 * Drives one floating text: each frame adds the frame's time to its age, and that age sets both
 * the fade and the moment of removal.
 */
#include "core/TextMeshEngine.h"

#include <algorithm>

#include "platform/base/Clock.h"
#include "platform/render/TextMesh.h"
#include "platform/scene/Scene.h"

void TextMeshEngine::SelfDestruct() {
    gameObject().scene().Destroy(gameObject());
}

// The fade multiplies this alpha, so it is read before Update changes it.
void TextMeshEngine::Start() {
    if (auto* t = GetComponent<engine::TextMesh>()) startAlpha_ = t->color.a;
}

void TextMeshEngine::Update() {
    const float dt = engine::Time::deltaTime();
    age_ += dt;
    transform().localPosition.y += riseSpeed * dt;
    // Holds for the first half, then fades out.
    if (auto* t = GetComponent<engine::TextMesh>())
        t->color.a = startAlpha_ * std::clamp(2.0f * (1.0f - age_ / lifetime), 0.0f, 1.0f);
    if (age_ >= lifetime) SelfDestruct();
}
