#pragma once
// The player's own pause of a run: Esc or P, the HUD's pause button, or the window losing focus
// hold the app paused as a full-screen ad does (Engine::HoldPause: the game clock and the offers'
// countdowns stand still), under a "Paused" overlay that a press, Esc or P takes away. It holds the
// pause under a name of its own, so resuming never resumes what an ad still covers.
#include <cstdint>
#include <string>

#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"

namespace engine {
class Scene;
}

namespace app {

class PauseMenu : public engine::Component {
public:
    static constexpr const char* kPauseHolder = "pause_menu";
    static PauseMenu* Instance() { return instance; }

    // Builds the overlay, the pause button on the run's HUD and the component.
    static PauseMenu& Assemble(engine::Scene& s, engine::GameObject& hud);

    engine::GameObject* overlay = nullptr;

    void Awake() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool focused) override;

    // Whether a run or its offers are on screen: only then is there anything to pause.
    bool RunOn() const;
    bool open() const;
    // Opens the overlay and holds the app paused, while a run is on; `why` is traced.
    bool Pause(const std::string& why);
    // Takes the overlay away and lets go of the pause (an ad's own pause stays).
    void Resume();

private:
    static PauseMenu* instance;
};

} // namespace app
