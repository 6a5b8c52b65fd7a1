#include "app/UiKit.h"

#include "platform/Button.h"
#include "platform/Canvas.h"
#include "platform/GraphicRaycaster.h"
#include "platform/Image.h"
#include "platform/RectTransform.h"
#include "platform/Scene.h"
#include "platform/Text.h"

using namespace engine;

namespace app {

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

Text& UiKit::Label(GameObject& parent, const std::string& name, const std::string& text, Vector2 pos,
                   Vector2 size, float fontSize, Color color, bool bold) {
    GameObject& obj = parent.scene().CreateObject(name, &parent);
    obj.AddComponent<RectTransform>(pos, size);
    Text& t = obj.AddComponent<Text>();
    t.fontSize = fontSize;
    t.color = color;
    t.bold = bold;
    t.SetText(text);
    return t;
}

GameObject& UiKit::Button(GameObject& parent, const std::string& name, const std::string& caption,
                          Vector2 pos, Vector2 size, Color color, std::function<void()> onClick) {
    GameObject& obj = Panel(parent, name, pos, size, color);
    obj.AddComponent<engine::Button>().onClick = std::move(onClick);
    if (!caption.empty())
        Label(obj, name + "_Label", caption, {0, 0}, size, size.y * 0.45f, Color::White(), true);
    return obj;
}

} // namespace app
