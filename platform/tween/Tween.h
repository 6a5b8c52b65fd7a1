#pragma once
// A tween as its starter sees it: a small weak handle with a builder.
//
//   Tween::Scale(obj, {1.2f, 1.2f, 1}, 0.15f).SetEase(Ease::OutBack).SetLoops(2, LoopType::Yoyo);
//
// The handle is harmless once the tween is over (finished, killed, or its target destroyed):
// setters and Kill() then do nothing.
#include <functional>
#include <memory>

#include "platform/base/Math.h"
#include "platform/tween/Ease.h"

namespace engine {

class GameObject;
struct TweenState;

enum class LoopType {
    Restart, // every loop runs from the start value to the end value
    Yoyo,    // every other loop runs back, so an even count ends where it began
};

class Tween {
public:
    Tween() = default;

    // Tweens the target's local scale from its value now to `to` in `duration` seconds of game
    // time, on the running engine's tween manager.
    static Tween Scale(GameObject& target, Vector3 to, float duration);

    Tween& SetEase(Ease ease);
    // loops < 0 repeats until killed; 0 and 1 both play once.
    Tween& SetLoops(int loops, LoopType type = LoopType::Restart);
    // Runs once, after the last loop, inside TweenManager::Advance. Not run when the tween is
    // killed or its target is destroyed.
    Tween& OnComplete(std::function<void()> callback);

    // Stops the tween where it is, without the completion callback.
    void Kill();
    bool active() const;

private:
    friend class TweenManager;
    explicit Tween(std::weak_ptr<TweenState> state) : state_(std::move(state)) {}
    std::shared_ptr<TweenState> Live() const;

    std::weak_ptr<TweenState> state_;
};

} // namespace engine
