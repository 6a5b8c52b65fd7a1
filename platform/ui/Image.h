#pragma once
// A UI rectangle: the sprite stretched over the element, or a plain colour without one.
#include <memory>

#include "platform/sprite/Sprite.h"
#include "platform/ui/Graphic.h"

namespace engine {

class Image : public Graphic {
public:
    Image() = default;
    explicit Image(Color c) { color = c; }

    std::shared_ptr<Sprite> sprite;
    float fillAmount = 1;         // 0..1, the part shown from the left; presses hit the whole rectangle
    bool keepProportions = false; // fit the sprite inside the rectangle, centred, instead of stretching
};

} // namespace engine
