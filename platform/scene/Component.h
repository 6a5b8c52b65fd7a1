#pragma once
// Behaviour attached to a scene object. The lifecycle contract, once for every component:
//
//  Awake()              once, when the object is first active in the hierarchy (at creation for an
//                       active object; after the building recipe for a template copy). Publish
//                       Instance here; other components may not be awake yet.
//  OnEnable()           each time the component becomes enabled and its object active.
//  Start()              once, before the component's first FixedUpdate or Update.
//  FixedUpdate()        every physics step (Time::deltaTime() is the step), before the world steps.
//  OnTriggerEnter2D()   after the physics step, for each trigger contact that began in it.
//  Update()             every frame.
//  LateUpdate()         every frame, after routines and tweens: the frame's movement is done.
//  OnDisable()          when disabled, deactivated or destroyed; stops all routines first.
//  OnDestroy()          when the object or the component is actually removed (end of frame).
//  OnApplicationPause(), OnApplicationFocus()  when the app pauses/resumes, loses/gains focus.
//
// All of these run on the main thread, inside the frame loop. Inactive objects and disabled
// components get none of the per-frame calls.
#include "platform/base/Object.h"
#include "platform/scene/Routine.h"

namespace engine {

class GameObject;
class Transform;
class Collider2D;

class Component : public Object {
public:
    Component() = default;
    ~Component() override;

    GameObject& gameObject() const { return *owner_; }
    Transform& transform() const;
    bool enabled() const { return enabled_; }
    void SetEnabled(bool on);
    bool isActiveAndEnabled() const { return live_; }
    bool destroyed() const { return destroyPending_; }
    template <class T> T* GetComponent() const;

    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void FixedUpdate() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void OnTriggerEnter2D(Collider2D& /*other*/) {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationFocus(bool /*focused*/) {}

    // Runs the routine's first step now, inside this call; later steps once per frame.
    // An inactive or disabled component cannot run routines: the call logs an error.
    RoutineHandle StartRoutine(Routine r);
    void StopRoutine(RoutineHandle& h);
    void StopAllRoutines();
    size_t routineCount() const { return routines_.size(); }

private:
    friend class GameObject;
    friend class Scene;
    friend class Scheduler;
    friend class RoutineSet;
    void Refresh(); // brings OnEnable/OnDisable in line with enabled_ and the object's activity

    GameObject* owner_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool started_ = false;
    bool live_ = false;
    bool destroyPending_ = false;
    // Emptied by OnDisable and before deletion, while the derived fields still exist.
    RoutineSet routines_;
};

} // namespace engine

#include "platform/scene/GameObject.h"

template <class T> T* engine::Component::GetComponent() const {
    return owner_->GetComponent<T>();
}
