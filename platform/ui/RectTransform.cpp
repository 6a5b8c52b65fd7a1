/*
 * Turns offsets and sizes in reference units into pixel boxes. BoxOf() climbs to the nearest
 * canvas, then applies Place() at each level on the way back down; Canvas.cpp's tree walk uses the
 * same Place(), so drawn and queried boxes agree.
 */
#include "platform/ui/RectTransform.h"

#include <cmath>

#include "platform/scene/GameObject.h"
#include "platform/ui/Canvas.h"

namespace engine {

Rect UiBox::rect() const {
    float w = std::fabs(size.x), h = std::fabs(size.y);
    return {centre.x - w / 2, centre.y - h / 2, w, h};
}

UiBox RectTransform::Place(const GameObject& obj, const UiBox& parent) {
    const Transform& t = obj.transform();
    Vector2 scale{t.localScale.x, t.localScale.y};
    Vector2 offset{t.localPosition.x, t.localPosition.y};
    UiBox b;
    if (const auto* rt = obj.GetComponent<RectTransform>()) {
        offset = offset + rt->anchoredPosition;
        b.size = {rt->size.x * parent.unit.x * scale.x, rt->size.y * parent.unit.y * scale.y};
    } else {
        b.size = {parent.size.x * scale.x, parent.size.y * scale.y};
    }
    // The offset is scaled by the parent's unit, not by this element's own scale. With a unit of
    // 0.5, an offset of (100, 40) moves the centre 50 pixels right and 20 up, hence the minus for
    // y.
    b.centre = {parent.centre.x + offset.x * parent.unit.x, parent.centre.y - offset.y * parent.unit.y};
    b.unit = {parent.unit.x * scale.x, parent.unit.y * scale.y};
    b.canvasScale = parent.canvasScale;
    return b;
}

UiBox RectTransform::BoxOf(const GameObject& obj, float screenW, float screenH) {
    if (obj.GetComponent<Canvas>()) return Canvas::Area(screenW, screenH);
    const UiBox parent =
        obj.parent() ? BoxOf(*obj.parent(), screenW, screenH) : Canvas::Area(screenW, screenH);
    return Place(obj, parent);
}

} // namespace engine
