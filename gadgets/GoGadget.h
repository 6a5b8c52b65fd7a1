#pragma once
// The toolkit's hub: one object carrying GoRotate, GoSpriteGhost, GoAutoPromo and GoTextFileDebug,
// with one-call access to rotation, sprite trails and the debug log. When it first runs it
// switches the promotional screenshots and the debug log on, as its two flags say.
#include <cstdint>
#include <string>

#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Routine.h"

class GoGadget : public engine::Component {
public:
    static GoGadget* Instance() { return instance; }

    GoGadget() = default;
    GoGadget(bool autoPromo, bool textFileLog) : autoPromotion(autoPromo), textFileDebug(textFileLog) {}

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    // Runs GoRotate's Rotate on the hub's GoRotate for the target; its handle, to stop it early.
    engine::RoutineHandle GoRotate(engine::GameObject* target, float speed, bool clockwise, bool unscaled);
    // The hub's GoSpriteGhost starts (or replaces) the target's trail.
    void GoSpriteGhost(engine::GameObject* targetObject, int32_t numberOfTrails, float delay, float fadeTime);
    // Forwarded to the hub's GoTextFileDebug: a line of the debug log once it is on.
    void LogTxt(const std::string& message);

    bool autoPromotionOn() const { return autoPromotion; }
    bool textFileDebugOn() const { return textFileDebug; }

private:
    static GoGadget* instance;

    bool autoPromotion = false;
    bool textFileDebug = false;
};
