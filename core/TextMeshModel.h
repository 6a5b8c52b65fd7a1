#pragma once
// Puts a floating text into the world where an item was caught.
#include <string>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"
#include "platform/scene/Template.h"

class TextMeshModel : public engine::Component {
public:
    static TextMeshModel* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override {
        if (instance == this) instance = nullptr;
    }

    // Scene setting: carries a world-space text and a TextMeshEngine.
    engine::Template textMeshObj;

    void RequestTextMesh(const std::string& targetText, engine::Vector2 targetPos);
    void DestroyMesh(engine::GameObject* target);

private:
    static TextMeshModel* instance;
};
