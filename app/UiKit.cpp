/*
 * Builds scene objects in code: a builder creates an object, gives it its components and returns
 * either the object or the component a caller is likely to go on changing. The richer builders
 * stand on the plain ones. Card, Button and Icon start from Panel and then put a sprite on its
 * image, IconButton starts from Button, and Dialog lays a dim Panel, a Card and a ShadowedLabel on
 * a Screen. No state is kept between calls. Positions and sizes are in canvas units, which BoxArt
 * turns into pixels for the painted art.
 */
#include "app/UiKit.h"

#include <algorithm>
#include <cmath>

#include "app/GameArt.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/GraphicRaycaster.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

using namespace engine;

namespace app {

namespace {
// Rounded art is painted at half the reference size: one pixel per pixel on a 540 x 960 view.
constexpr float kArtScale = 0.5f;

// A 400 x 120 box with radius 48 is painted 200 x 60 with radius 24. The floor of 2 pixels keeps a
// tiny, zero or negative size from asking for art with no area.
std::shared_ptr<Sprite> BoxArt(Vector2 size, float radius, Color color, bool raised) {
    const int w = std::max(2, int(std::lround(size.x * kArtScale)));
    const int h = std::max(2, int(std::lround(size.y * kArtScale)));
    return GameArt::RoundedBox(w, h, radius * kArtScale, color, raised);
}

const Color kDialogCard = Color::Rgb(66, 40, 104);
const Color kDialogTitle = Color::Rgb(255, 214, 64);
} // namespace

GameObject& UiKit::Screen(Scene& s, const std::string& name, int sortingOrder) {
    GameObject& root = s.CreateObject(name);
    root.AddComponent<Canvas>().sortingOrder = sortingOrder;
    root.AddComponent<GraphicRaycaster>();
    return root;
}

GameObject& UiKit::Panel(GameObject& parent, const std::string& name, Vector2 pos, Vector2 size,
                         Color color) {
    GameObject& obj = parent.scene().CreateObject(name, &parent);
    obj.AddComponent<RectTransform>(pos, size);
    obj.AddComponent<Image>(color);
    return obj;
}

GameObject& UiKit::Card(GameObject& parent, const std::string& name, Vector2 pos, Vector2 size, Color color,
                        float cornerRadius) {
    // The panel is white because the colour is painted into the sprite; passing it here as well
    // would apply it twice.
    GameObject& obj = Panel(parent, name, pos, size, Color::White());
    obj.GetComponent<Image>()->sprite = BoxArt(size, cornerRadius, color, false);
    return obj;
}

Text& UiKit::Label(GameObject& parent, const std::string& name, const std::string& text, Vector2 pos,
                   Vector2 size, float fontSize, Color color, bool bold) {
    GameObject& obj = parent.scene().CreateObject(name, &parent);
    obj.AddComponent<RectTransform>(pos, size);
    Text& t = obj.AddComponent<Text>();
    t.fontSize = fontSize;
    t.color = color;
    t.bold = bold;
    t.fitToBox = true; // a long text or a small window shrinks it rather than spilling it
    t.SetText(text);
    return t;
}

Text& UiKit::ShadowedLabel(GameObject& parent, const std::string& name, const std::string& text, Vector2 pos,
                           Vector2 size, float fontSize, Color color) {
    // The group holds both copies, the shadow dropped right and down of the text.
    const float drop = std::max(3.0f, fontSize * 0.06f);
    // The group is larger than the text by the drop, and the copies sit half a drop either side of
    // its centre, so the pair stays centred on pos. At font size 84 the drop is 5.04 and the
    // offsets are 2.52; at 50 and below the drop stays at 3.
    GameObject& group = parent.scene().CreateObject(name, &parent);
    group.AddComponent<RectTransform>(pos, size + Vector2{drop, drop});
    Label(group, name + "_Shadow", text, {drop / 2, -drop / 2}, size, fontSize, Color(0.1f, 0, 0.2f, 0.55f),
          true);
    return Label(group, name + "_Text", text, {-drop / 2, drop / 2}, size, fontSize, color, true);
}

GameObject& UiKit::Button(GameObject& parent, const std::string& name, const std::string& caption,
                          Vector2 pos, Vector2 size, Color color, std::function<void()> onClick) {
    GameObject& obj = Panel(parent, name, pos, size, Color::White());
    // The corner radius follows the height until 175, where 0.32 of it reaches the cap of 56.
    obj.GetComponent<Image>()->sprite = BoxArt(size, std::min(size.y * 0.32f, 56.0f), color, true);
    // Inside this class the bare name Button means the builder itself, so the component needs its
    // namespace.
    obj.AddComponent<engine::Button>().onClick = std::move(onClick);
    if (!caption.empty()) {
        // The caption sits on the face, above the lip.
        const float lift = size.y * 0.035f;
        // The box loses twice the lift in height, so its top edge still meets the top of the
        // button. A height of 120 gives a lift of 4.2, a box 111.6 high and a font size of 50.4.
        Text& t = Label(obj, name + "_Label", caption, {0, lift}, {size.x - 40, size.y - 2 * lift},
                        std::min(size.y * 0.42f, 80.0f), Color::White(), true);
        t.wrap = false;
    }
    return obj;
}

GameObject& UiKit::IconButton(GameObject& parent, const std::string& name, std::shared_ptr<Sprite> icon,
                              Vector2 pos, Vector2 size, Color color, std::function<void()> onClick) {
    // The empty caption makes Button skip its label, leaving the face free for the icon, which is
    // raised by the same 3.5% of the height as a caption would be.
    GameObject& obj = Button(parent, name, "", pos, size, color, std::move(onClick));
    Icon(obj, name + "_Icon", std::move(icon), {0, size.y * 0.035f}, size * 0.62f);
    return obj;
}

Image& UiKit::Icon(GameObject& parent, const std::string& name, std::shared_ptr<Sprite> sprite, Vector2 pos,
                   Vector2 size) {
    GameObject& obj = Panel(parent, name, pos, size, Color::White());
    Image& img = *obj.GetComponent<Image>();
    img.sprite = std::move(sprite);
    img.keepProportions = true;
    // Without this the picture of an IconButton would take the presses meant for the button
    // beneath it.
    img.raycastTarget = false;
    return img;
}

Image& UiKit::FillBar(GameObject& parent, const std::string& name, Vector2 pos, Vector2 size, Color back,
                      Color fill) {
    GameObject& frame = Card(parent, name, pos, size, back, size.y / 2);
    frame.GetComponent<Image>()->raycastTarget = false;
    // The fill is inset by 8 on every side, and a radius of half the height rounds the ends fully:
    // a 400 x 40 bar holds a 384 x 24 fill with radius 12. Both sides of the bar must be over 16,
    // or the fill has no area.
    const Vector2 inner{size.x - 16, size.y - 16};
    GameObject& bar = Card(frame, name + "_Fill", {0, 0}, inner, fill, inner.y / 2);
    Image& img = *bar.GetComponent<Image>();
    img.raycastTarget = false;
    return img;
}

GameObject& UiKit::Dialog(Scene& s, const std::string& name, int sortingOrder, Vector2 cardSize,
                          const std::string& title, Vector2 cardCentre) {
    // The dim, card and title are all children of the screen rather than of one another, so the
    // title has to add cardCentre itself.
    GameObject& root = Screen(s, name, sortingOrder);
    // The dim catches stray presses, so nothing under the dialog reacts to them.
    Panel(root, name + "_Dim", {0, 0}, {Canvas::kReferenceWidth, Canvas::kReferenceHeight},
          Color(0.05f, 0, 0.1f, 0.6f));
    Card(root, name + "_Card", cardCentre, cardSize, kDialogCard, 56);
    // The title's centre lies 110 below the card's top edge: a card 1000 high centred on 0 has its
    // top at 500 and its title at 390.
    if (!title.empty())
        ShadowedLabel(root, name + "_Title", title, {cardCentre.x, cardCentre.y + cardSize.y / 2 - 110},
                      {cardSize.x - 80, 140}, 84, kDialogTitle);
    return root;
}

} // namespace app
