/*
 * Starts tweens on the current TweenManager and lets handles edit or stop the shared record they
 * watch weakly. Setters and Kill() reach it through Live(), while the manager's Advance() does the
 * moving.
 */
#include "platform/tween/Tween.h"

#include "platform/base/Current.h"
#include "platform/tween/TweenManager.h"

namespace engine {

Tween Tween::Scale(GameObject& target, Vector3 to, float duration) {
    return Current<TweenManager>::Get().Scale(target, to, duration);
}

std::shared_ptr<TweenState> Tween::Live() const {
    auto s = state_.lock();
    // A record marked over counts as gone even while the manager still holds it, so a completion
    // callback cannot restart its own tween.
    return s && !s->over ? s : nullptr;
}

Tween& Tween::SetEase(Ease ease) {
    if (auto s = Live()) s->ease = ease;
    return *this;
}

Tween& Tween::SetLoops(int loops, LoopType type) {
    if (auto s = Live()) {
        // Leaves either -1 or a count of at least 1: -5 becomes -1, 0 becomes 1, 3 stays 3.
        s->loops = loops < 0 ? -1 : (loops == 0 ? 1 : loops);
        s->loopType = type;
    }
    return *this;
}

Tween& Tween::OnComplete(std::function<void()> callback) {
    if (auto s = Live()) s->onComplete = std::move(callback);
    return *this;
}

void Tween::Kill() {
    if (auto s = Live()) {
        s->over = true;
        s->onComplete = nullptr; // let go of whatever the callback holds
    }
}

bool Tween::active() const {
    return Live() != nullptr;
}

} // namespace engine
