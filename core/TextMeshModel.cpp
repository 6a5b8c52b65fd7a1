/*
 * Copies the floating-text template into the scene at a world position, then replaces the text on
 * the copy.
 */
#include "core/TextMeshModel.h"

#include "platform/render/TextMesh.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"

TextMeshModel* TextMeshModel::instance = nullptr;

void TextMeshModel::RequestTextMesh(const std::string& targetText, engine::Vector2 targetPos) {
    engine::GameObject& copy = gameObject().scene().Instantiate(textMeshObj, {targetPos.x, targetPos.y, 0});
    // A template without a text still spawns, just without the requested words.
    if (auto* t = copy.GetComponentInChildren<engine::TextMesh>(true)) t->text = targetText;
}

void TextMeshModel::DestroyMesh(engine::GameObject* target) {
    if (target) gameObject().scene().Destroy(*target);
}
