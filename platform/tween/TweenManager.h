#pragma once
// Running tweens, advanced once a frame by the scaled frame time (time scale 0 freezes them).
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/Math.h"
#include "platform/base/Object.h"
#include "platform/tween/Ease.h"
#include "platform/tween/Tween.h"

namespace engine {

class GameObject;

// One tween's record; the manager owns it, handles watch it weakly.
struct TweenState {
    Weak<GameObject> target;
    Vector3 from, to;
    float duration = 0;
    double elapsed = 0; // double: a tween looping for hours must not drift
    Ease ease = kDefaultEase;
    int loops = 1;
    LoopType loopType = LoopType::Restart;
    std::function<void()> onComplete;
    bool over = false; // finished, killed or dropped; removed at the end of the next Advance
};

class TweenManager {
public:
    TweenManager();
    ~TweenManager();
    TweenManager(const TweenManager&) = delete;

    // The start value is the target's local scale now. A negative duration is an error and
    // counts as 0, which ends the tween on the next Advance.
    Tween Scale(GameObject& target, Vector3 to, float duration);

    // Stops every tween of the target, without callbacks; returns how many were running.
    int KillTweensOf(const GameObject& target);
    void KillAll();

    // Tweens not yet over.
    size_t activeCount() const;

    // Once per frame, with the frame's scaled time.
    void Advance(float dt);

private:
    std::vector<std::shared_ptr<TweenState>> tweens_;
    bool advancing_ = false;
};

} // namespace engine
