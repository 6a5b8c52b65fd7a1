#pragma once
// Root of a screen-space UI tree. The reference canvas (1080 × 1920 units, 9:16) is scaled
// uniformly to fit the game view and centred in it. Canvases draw in order of (sortingOrder,
// creation), later on top; inside a canvas, children draw over their parents and later siblings
// over earlier ones. A canvas nested in another UI tree is drawn in its own turn, not its parent's.
#include <vector>

#include "platform/scene/Component.h"
#include "platform/ui/RectTransform.h"

namespace engine {

class Graphic;
class Scene;

// One thing of a canvas to draw or hit, with what the canvas groups above it say.
struct UiElement {
    GameObject* object = nullptr;
    Graphic* graphic = nullptr; // null: a button without a graphic, hit by its rectangle alone
    UiBox box;
    float alpha = 1;            // product of the groups' alphas
    bool blocksRaycasts = true; // false when any group above lets presses through
    bool interactable = true;
};

class Canvas : public Component {
public:
    static constexpr float kReferenceWidth = 1080, kReferenceHeight = 1920;

    int sortingOrder = 0;

    // The reference canvas placed in a view of screenW × screenH pixels.
    static UiBox Area(float screenW, float screenH);
    // Enabled canvases on active objects, bottom first.
    static std::vector<Canvas*> InDrawOrder(const Scene& scene);
    // This canvas's enabled graphics on active objects (and bare button areas), bottom first.
    std::vector<UiElement> Elements(float screenW, float screenH) const;
    // The canvas an object belongs to: its own or its nearest ancestor's (enabled or not); null if none.
    static Canvas* Of(const GameObject& obj);
};

} // namespace engine
