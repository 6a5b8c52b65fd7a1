/*
 * Both requests run one coroutine that shows an overlay, waits and hides it again.
 */
#include "core/TransitionModel.h"

TransitionModel* TransitionModel::instance = nullptr;

engine::Routine TransitionModel::Show(engine::GameObject* overlay, float seconds) const {
    // Held weakly because the overlay can be destroyed during the wait.
    engine::Weak<engine::GameObject> target(overlay);
    if (target) target->SetActive(true);
    co_await engine::WaitForSeconds(seconds);
    if (target) target->SetActive(false);
}

engine::Routine TransitionModel::RequestTransitionSessionStart() {
    return Show(sessionStart, ssDuration);
}
engine::Routine TransitionModel::RequestTransitionSessionEnd() {
    return Show(sessionEnd, seDuration);
}
