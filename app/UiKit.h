#pragma once
// Small builders for the code-assembled scene: screens, panels, labels and buttons on the
// 1080 x 1920 reference canvas (y up from the centre).
#include <functional>
#include <string>

#include "platform/Math.h"

namespace engine {
class GameObject;
class Scene;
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
    static engine::Text& Label(engine::GameObject& parent, const std::string& name, const std::string& text,
                               engine::Vector2 pos, engine::Vector2 size, float fontSize,
                               engine::Color color = engine::Color::White(), bool bold = false);
    static engine::GameObject& Button(engine::GameObject& parent, const std::string& name,
                                      const std::string& caption, engine::Vector2 pos, engine::Vector2 size,
                                      engine::Color color, std::function<void()> onClick);
};

} // namespace app
