/*
 * Flattens a canvas's object tree into a list of elements, bottom first, each with its pixel box
 * and the combined state of the groups above it. Elements() gathers the groups above the canvas,
 * then Walk() goes down depth first, handing each object's box and group state to its children.
 * UiSystem::HitTest reads the list backwards to find the topmost element.
 */
#include "platform/ui/Canvas.h"

#include <algorithm>

#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/CanvasGroup.h"
#include "platform/ui/Graphic.h"

namespace engine {

UiBox Canvas::Area(float screenW, float screenH) {
    // The smaller ratio lets the whole reference area fit: a 1080 × 2400 view gives min(1, 1.25) =
    // 1, which leaves 240 pixels free above and below.
    float s = std::min(screenW / kReferenceWidth, screenH / kReferenceHeight);
    UiBox b;
    b.centre = {screenW / 2, screenH / 2};
    b.size = {kReferenceWidth * s, kReferenceHeight * s};
    b.unit = {s, s};
    b.canvasScale = s;
    return b;
}

std::vector<Canvas*> Canvas::InDrawOrder(const Scene& scene) {
    std::vector<Canvas*> out;
    scene.ForEachLiveComponent([&](Component& c) {
        if (c.isActiveAndEnabled())
            if (auto* canvas = dynamic_cast<Canvas*>(&c)) out.push_back(canvas);
    });
    // The sort must be stable: canvases with equal sortingOrder keep the order in which the scene
    // visited them.
    std::stable_sort(out.begin(), out.end(),
                     [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    return out;
}

Canvas* Canvas::Of(const GameObject& obj) {
    for (const GameObject* o = &obj; o; o = o->parent())
        if (auto* c = o->GetComponent<Canvas>()) return c;
    return nullptr;
}

namespace {
struct GroupState {
    float alpha = 1;
    bool blocks = true, interactable = true;

    void Apply(const GameObject& obj) {
        for (CanvasGroup* cg : obj.GetComponents<CanvasGroup>()) {
            if (!cg->isActiveAndEnabled()) continue;
            alpha *= Clamp01(cg->alpha);
            blocks = blocks && cg->blocksRaycasts;
            interactable = interactable && cg->interactable;
        }
    }
};

// g is passed by value, so a group affects its own object and descendants but never leaks to
// siblings. An object is added before its children, which puts parents underneath.
void Walk(GameObject& obj, const Canvas& root, const UiBox& parentBox, GroupState g,
          std::vector<UiElement>& out, float w, float h) {
    if (!obj.activeInHierarchy()) return;
    const bool isRoot = &obj == &root.gameObject();
    if (!isRoot && obj.GetComponent<Canvas>()) return; // a nested canvas draws in its own turn
    // The root takes the whole reference area, so its own transform and the empty box passed in by
    // Elements() play no part.
    const UiBox box = isRoot ? Canvas::Area(w, h) : RectTransform::Place(obj, parentBox);
    g.Apply(obj);
    bool anyGraphic = false;
    for (Graphic* gr : obj.GetComponents<Graphic>()) {
        if (!gr->isActiveAndEnabled()) continue;
        out.push_back({&obj, gr, box, g.alpha, g.blocks, g.interactable});
        anyGraphic = true;
    }
    if (!anyGraphic)
        if (Button* b = obj.GetComponent<Button>(); b && b->isActiveAndEnabled())
            out.push_back({&obj, nullptr, box, g.alpha, g.blocks, g.interactable});
    for (GameObject* ch : obj.children())
        Walk(*ch, root, box, g, out, w, h);
}
} // namespace

std::vector<UiElement> Canvas::Elements(float screenW, float screenH) const {
    std::vector<UiElement> out;
    if (!isActiveAndEnabled()) return out;
    // Groups above the canvas object count too.
    GroupState g;
    for (GameObject* o = gameObject().parent(); o; o = o->parent())
        g.Apply(*o);
    Walk(gameObject(), *this, UiBox{}, g, out, screenW, screenH);
    return out;
}

} // namespace engine
