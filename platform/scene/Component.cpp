/*
 * Moves a component between live and not live. SetEnabled passes a change to the scene's refresh
 * queue, and Refresh compares the wanted state with live_ and calls back only on a difference.
 * Routines start only while live_ is set.
 */
#include "platform/scene/Component.h"

#include "platform/base/Log.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"

namespace engine {

Component::~Component() = default;

Transform& Component::transform() const {
    return owner_->transform();
}

void Component::SetEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    owner_->scene().QueueRefresh(*this);
}

void Component::Refresh() {
    const bool objectActive = owner_->activeInHierarchy() && !destroyPending_;
    // Awake ignores enabled_, so a disabled component on an active object still gets it. The flag
    // is set first, so a nested Refresh cannot call it twice.
    if (objectActive && !awoken_) {
        awoken_ = true;
        Awake();
    }
    const bool want = enabled_ && objectActive && !owner_->destroyed();
    if (want == live_) return;
    live_ = want;
    if (want) {
        OnEnable();
        if (!started_) owner_->scene().pendingStart_.push_back(this);
    } else {
        routines_.StopAll();
        OnDisable();
    }
}

RoutineHandle Component::StartRoutine(Routine r) {
    if (!live_) {
        Log::Error("Routine couldn't be started because " + owner_->name() + " is inactive or disabled.");
        return {};
    }
    return routines_.Start(*this, std::move(r));
}

void Component::StopRoutine(RoutineHandle& h) {
    routines_.Stop(h);
    h.reset();
}

void Component::StopAllRoutines() {
    routines_.StopAll();
}

} // namespace engine
