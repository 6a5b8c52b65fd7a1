#pragma once
// Places a UI element inside its parent's rectangle. Units are those of the reference canvas
// (1080 × 1920), scaled uniformly into the game view; anchoredPosition is the offset of the
// element's centre from its parent's centre, x right and y UP (like the world).
//
// The object's Transform adds to this: localPosition is a further offset in the same units and
// localScale scales the element about its centre (and its children with it), so transform
// animations work on UI too. An object with UI components but no RectTransform fills its parent.
#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace engine {

class GameObject;

// An element's placement in game-view pixels (y down).
struct UiBox {
    Vector2 centre;
    Vector2 size;          // may be negative under a negative scale; rect() is normalised
    Vector2 unit{1, 1};    // pixels per reference unit for the children, scales included
    float canvasScale = 1; // pixels per reference unit of the canvas alone
    Rect rect() const;
};

class RectTransform : public Component {
public:
    RectTransform() = default;
    RectTransform(Vector2 anchored, Vector2 sz) : anchoredPosition(anchored), size(sz) {}

    Vector2 anchoredPosition;
    Vector2 size{100, 100};

    // obj's box inside its parent's box.
    static UiBox Place(const GameObject& obj, const UiBox& parent);
    // obj's box through its parents up to the canvas, in a view of screenW × screenH pixels.
    static UiBox BoxOf(const GameObject& obj, float screenW, float screenH);
};

} // namespace engine
