#pragma once
// Shows a sprite at its object's world position, z rotation and lossy scale. Drawn in order of
// (sortingLayer, sortingOrder, creation), later on top.
#include <memory>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"
#include "platform/sprite/Sprite.h"

namespace engine {

class SpriteRenderer : public Component {
public:
    SpriteRenderer() = default;
    explicit SpriteRenderer(std::shared_ptr<Sprite> s) : sprite(std::move(s)) {}

    std::shared_ptr<Sprite> sprite; // nothing is drawn without one
    Color color = Color::White();   // multiplies the sprite's pixels, alpha included
    int sortingLayer = 0;
    int sortingOrder = 0;
    bool flipX = false; // mirrored about the pivot
    bool flipY = false;
};

} // namespace engine
