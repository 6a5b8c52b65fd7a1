#include "platform/tween/TweenManager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "platform/base/Log.h"
#include "platform/scene/GameObject.h"

namespace engine {

namespace {
void Report(const std::string& what) {
    Log::ReportError("tween callback", what);
}

// Moves the tween to its elapsed time; returns true when it has played its last loop.
bool Apply(TweenState& s, Transform& t) {
    const bool forever = s.loops < 0;
    const bool yoyo = s.loopType == LoopType::Yoyo;
    if (s.duration <= 0 || (!forever && s.elapsed >= double(s.duration) * s.loops)) {
        // Exact end values: an even yoyo lands back on the start, everything else on the target.
        t.localScale = yoyo && s.loops % 2 == 0 ? s.from : s.to;
        return true;
    }
    const double cycles = s.elapsed / s.duration;
    const double whole = std::floor(cycles);
    float p = static_cast<float>(cycles - whole);
    if (yoyo && std::fmod(whole, 2.0) == 1.0) p = 1 - p; // the way back replays the curve in reverse
    t.localScale = Vector3::Lerp(s.from, s.to, EaseEvaluate(s.ease, p));
    return false;
}
} // namespace

TweenManager::TweenManager() = default;
TweenManager::~TweenManager() = default;

Tween TweenManager::Scale(GameObject& target, Vector3 to, float duration) {
    if (!(duration >= 0)) {
        Log::Error("tween on '" + target.name() + "': duration " + std::to_string(duration) +
                   " is not >= 0; the tween ends at once");
        duration = 0;
    }
    auto s = std::make_shared<TweenState>();
    s->target = Weak<GameObject>(&target);
    s->from = target.transform().localScale;
    s->to = to;
    s->duration = duration;
    tweens_.push_back(s);
    return Tween(s);
}

int TweenManager::KillTweensOf(const GameObject& target) {
    int n = 0;
    for (auto& s : tweens_)
        if (!s->over && s->target.get() == &target) {
            s->over = true;
            s->onComplete = nullptr;
            ++n;
        }
    return n;
}

void TweenManager::KillAll() {
    for (auto& s : tweens_) {
        s->over = true;
        s->onComplete = nullptr;
    }
}

size_t TweenManager::activeCount() const {
    return static_cast<size_t>(
        std::count_if(tweens_.begin(), tweens_.end(), [](auto& s) { return !s->over; }));
}

void TweenManager::Advance(float dt) {
    if (advancing_) return; // a callback cannot advance time inside the walk
    advancing_ = true;
    const double step = dt > 0 ? dt : 0;
    // Tweens started by callbacks are appended and wait for the next frame; nothing is removed
    // until the walk is over, so the first n entries are a stable snapshot.
    const size_t n = tweens_.size();
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<TweenState> s = tweens_[i]; // a copy: callbacks may grow the vector
        if (s->over) continue;
        GameObject* obj = s->target.get();
        if (!obj || obj->destroyed()) {
            s->over = true;
            s->onComplete = nullptr;
            continue;
        }
        s->elapsed += step;
        if (!Apply(*s, obj->transform())) continue;
        s->over = true;
        std::function<void()> done = std::move(s->onComplete);
        s->onComplete = nullptr;
        if (!done) continue;
        try {
            done();
        } catch (const std::exception& ex) {
            Report(ex.what());
        } catch (...) {
            Report("unknown exception");
        }
    }
    std::erase_if(tweens_, [](const std::shared_ptr<TweenState>& s) { return s->over; });
    advancing_ = false;
}

} // namespace engine
