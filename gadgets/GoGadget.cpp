/*
 * Publishes the hub through a static pointer from Awake until OnDestroy, and passes each request
 * to the component on the same object that does the work. Components are looked up on every call
 * rather than kept.
 */
#include "gadgets/GoGadget.h"

#include "gadgets/GoAutoPromo.h"
#include "gadgets/GoRotate.h"
#include "gadgets/GoSpriteGhost.h"
#include "gadgets/GoTextFileDebug.h"
#include "platform/base/Log.h"

GoGadget* GoGadget::instance = nullptr;

namespace {
// A missing component is logged under the given name and comes back as null, which callers must
// check.
template <class T> T* Part(const GoGadget& hub, const char* name) {
    T* part = hub.GetComponent<T>();
    if (!part) engine::Log::Warning(std::string("GoGadget: no ") + name + " on " + hub.gameObject().name());
    return part;
}
} // namespace

void GoGadget::Awake() {
    instance = this;
}

void GoGadget::OnDestroy() {
    // Another hub may have taken the pointer in its own Awake; only the current holder clears it.
    if (instance == this) instance = nullptr;
}

void GoGadget::Start() {
    if (autoPromotion)
        if (auto* promo = Part<GoAutoPromo>(*this, "GoAutoPromo")) promo->ActivateAutoPromo();
    if (textFileDebug)
        if (auto* log = Part<GoTextFileDebug>(*this, "GoTextFileDebug")) log->ActivateTextFileDebug();
}

engine::RoutineHandle GoGadget::GoRotate(engine::GameObject* target, float speed, bool clockwise,
                                         bool unscaled) {
    // The leading :: is needed because inside this class the plain name means the method.
    auto* rotate = Part<::GoRotate>(*this, "GoRotate");
    if (!rotate) return {};
    return rotate->StartRoutine(rotate->Rotate(target, speed, clockwise, unscaled));
}

void GoGadget::GoSpriteGhost(engine::GameObject* targetObject, int32_t numberOfTrails, float delay,
                             float fadeTime) {
    auto* ghost = Part<::GoSpriteGhost>(*this, "GoSpriteGhost");
    if (ghost) ghost->StartGhosting(targetObject, numberOfTrails, delay, fadeTime);
}

void GoGadget::LogTxt(const std::string& message) {
    // Looked up without Part, so a hub lacking the log drops messages silently instead of warning
    // on each one.
    if (auto* log = GetComponent<GoTextFileDebug>()) log->LogTxt(message);
}
