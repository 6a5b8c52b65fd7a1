#pragma once
// The toolkit's gadgets in the game's scene: the hub with its parts, the promo screenshooter, and
// the few touches the screens and the world get from them. Each call is one place of the scene.
#include <ctime>
#include <functional>

#include "platform/scene/Template.h"

namespace engine {
class Engine;
class GameObject;
class Scene;
} // namespace engine

namespace app {

class GameGadgets {
public:
    // The hub "GoGadget" with GoRotate, GoSpriteGhost, GoAutoPromo and GoTextFileDebug, switched by
    // gadgets.auto_promo and gadgets.text_file_debug, and "PromoAutoScreenshooter", enabled by
    // promo.screenshots; both shoot every promo.interval seconds (refused below 1).
    static void Install(engine::Engine& e, engine::Scene& s);
    // The wall clock for file names and log lines: the simulated one when clock.start is set
    // (headless runs), else empty (the system's).
    static std::function<std::time_t()> WallClock(const engine::Engine& e);

    // A gentle endless pulse that keeps a button readable and pressable.
    static void Pulse(engine::GameObject& button);
    // Grows from nothing each time the element is shown.
    static void AppearOnShow(engine::GameObject& element);
    // A dialog's card and contents shake for a short burst each time it opens; its dim stays put.
    static void ShakeOnOpen(engine::GameObject& dialog);
    // A repeating pattern that scrolls up behind the screen's other elements (call it right after
    // the backdrop).
    static void ScrollingPattern(engine::GameObject& screen);

    // The template, its look moved to a child "<name>_Look" that the hub spins from the moment a
    // copy is made; the copy itself never turns.
    static engine::Template Spinning(const engine::Template& t);
    // The pinata leaves a short trail of its look while it rises at full speed.
    static void Trail(engine::GameObject& pinataRoot, engine::GameObject& look);

    static constexpr float kShakeDistance = 18;
    static constexpr float kShakeSeconds = 0.4f;
    static constexpr float kSpinDegreesPerSecond = 120;
};

} // namespace app
