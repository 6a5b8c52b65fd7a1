#pragma once
// Text in the world, centred on its object, drawn among the sprites by (sortingLayer, sortingOrder).
#include <string>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace engine {

class TextMesh : public Component {
public:
    std::string text;
    Color color = Color::White();
    float fontSize = 0.5f; // world units, the height of one line of capitals and descenders
    bool bold = true;
    int sortingLayer = 0;
    int sortingOrder = 0;
};

} // namespace engine
