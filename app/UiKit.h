#pragma once
// Small builders for the code-assembled scene: screens, panels, labels and buttons on the
// 1080 x 1920 reference canvas (y up from the centre).
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Math.h"

namespace engine {
class GameObject;
class Scene;
class Sprite;
class Text;
class Image;
} // namespace engine

namespace app {

class UiKit {
public:
    // A full-screen canvas with its own graphic raycaster, so it can be made deaf to presses.
    static engine::GameObject& Screen(engine::Scene& s, const std::string& name, int sortingOrder);
    static engine::GameObject& Panel(engine::GameObject& parent, const std::string& name, engine::Vector2 pos,
                                     engine::Vector2 size, engine::Color color);
    // A panel with rounded corners.
    static engine::GameObject& Card(engine::GameObject& parent, const std::string& name, engine::Vector2 pos,
                                    engine::Vector2 size, engine::Color color, float cornerRadius = 48);
    static engine::Text& Label(engine::GameObject& parent, const std::string& name, const std::string& text,
                               engine::Vector2 pos, engine::Vector2 size, float fontSize,
                               engine::Color color = engine::Color::White(), bool bold = false);
    // A label with a soft dark copy under it, readable on any backdrop: the object `name` holds
    // "<name>_Shadow" and the returned "<name>_Text".
    static engine::Text& ShadowedLabel(engine::GameObject& parent, const std::string& name,
                                       const std::string& text, engine::Vector2 pos, engine::Vector2 size,
                                       float fontSize, engine::Color color = engine::Color::White());
    // A raised rounded button; its caption (if any) is the child "<name>_Label".
    static engine::GameObject& Button(engine::GameObject& parent, const std::string& name,
                                      const std::string& caption, engine::Vector2 pos, engine::Vector2 size,
                                      engine::Color color, std::function<void()> onClick);
    // A button showing a picture instead of a caption.
    static engine::GameObject& IconButton(engine::GameObject& parent, const std::string& name,
                                          std::shared_ptr<engine::Sprite> icon, engine::Vector2 pos,
                                          engine::Vector2 size, engine::Color color,
                                          std::function<void()> onClick);
    // A picture that presses go through.
    static engine::Image& Icon(engine::GameObject& parent, const std::string& name,
                               std::shared_ptr<engine::Sprite> sprite, engine::Vector2 pos,
                               engine::Vector2 size);
    // A bar that empties towards the left: the returned image is the fill ("<name>_Fill").
    static engine::Image& FillBar(engine::GameObject& parent, const std::string& name, engine::Vector2 pos,
                                  engine::Vector2 size, engine::Color back, engine::Color fill);
    // A dialog screen: the screen dimmed, a card of this size in its middle and a title at the
    // card's top. Its contents are placed by the caller, relative to the screen's centre; the card
    // may sit off the centre, to leave something of the game in view.
    static engine::GameObject& Dialog(engine::Scene& s, const std::string& name, int sortingOrder,
                                      engine::Vector2 cardSize, const std::string& title,
                                      engine::Vector2 cardCentre = {0, 0});
};

} // namespace app
