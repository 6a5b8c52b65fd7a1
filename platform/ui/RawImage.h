#pragma once
// A texture shown through a rectangle of texture coordinates (u right, v up, 1 = the whole
// texture). The texture repeats, so a uvRect beyond 0..1 tiles it: scrolling y without end works.
#include <memory>

#include "platform/sprite/Sprite.h"
#include "platform/ui/Graphic.h"

namespace engine {

class RawImage : public Graphic {
public:
    std::shared_ptr<Sprite> texture;
    Rect uvRect{0, 0, 1, 1};
};

} // namespace engine
