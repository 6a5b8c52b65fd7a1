/*
 * Keeps objects and components in creation order and drives their lifecycle calls without letting
 * a callback disturb the list being walked. New components pass through Register and QueueRefresh,
 * which runs their lifecycle at once or holds it until the outermost BuildBatch closes. The update
 * phases then call only components whose started_ flag is set, which RunStarts does. Destroy
 * merely marks and queues; FlushDestroyed does the deleting and leaves null slots that later walks
 * have to skip. A std::exception from a callback is logged, so the remaining components still get
 * their turn.
 */
#include "platform/scene/Scene.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/scene/Component.h"

namespace engine {

namespace {
// Catches only what derives from std::exception; anything else passes on to the caller.
void Guarded(const char* where, Component& c, void (Component::*fn)()) {
    try {
        (c.*fn)();
    } catch (const std::exception& ex) {
        Log::ReportError(std::string(where) + " of " + c.gameObject().name(), ex.what());
    }
}
} // namespace

Scene::Scene() = default;

Scene::~Scene() {
    Clear();
}

GameObject& Scene::CreateObject(std::string name, GameObject* parent) {
    // Each object has its own heap allocation, so the returned reference stays good when objects_
    // grows and reallocates.
    objects_.push_back(std::make_unique<GameObject>(*this, nextId_++, std::move(name)));
    ++liveObjects_;
    GameObject& obj = *objects_.back();
    if (parent) obj.SetParent(parent, false);
    return obj;
}

GameObject& Scene::Instantiate(const Template& t, Vector3 position, Quaternion rotation, GameObject* parent) {
    GameObject* root;
    {
        BuildBatch batch(*this);
        root = &CreateObject(t.name() + "(Clone)", parent);
        root->templateName_ = t.name();
        t.Build(*root);
        // Set after the recipe, so the caller's world position and rotation replace whatever the
        // recipe gave the root, and before the batch closes, so the lifecycle calls already see
        // them.
        root->transform().SetPosition(position);
        root->transform().SetRotation(rotation);
    }
    Trace::Event("clone",
                 {{"template", t.name()}, {"object", root->name()}, {"x", position.x}, {"y", position.y}});
    return *root;
}

Scene::BuildBatch::~BuildBatch() {
    // Only the outermost batch flushes: with two nested, the inner one takes the depth from 2 to 1
    // and returns. At 0 building() is false, so a refresh requested by the calls below runs at
    // once.
    if (--s_.buildDepth_ > 0) return;
    // Every component of the batch is awoken and enabled in creation order.
    auto pending = std::move(s_.pendingRefresh_);
    s_.pendingRefresh_.clear();
    // Nothing is deleted before the end of the frame, so every pending component is still there.
    for (Component* c : pending)
        s_.SafeRefresh(*c);
}

void Scene::Register(Component& c) {
    components_.push_back(&c);
}

void Scene::QueueRefresh(Component& c) {
    if (building()) {
        // A component queued several times in a batch is refreshed once, at its first place in the
        // queue.
        if (std::find(pendingRefresh_.begin(), pendingRefresh_.end(), &c) == pendingRefresh_.end())
            pendingRefresh_.push_back(&c);
        return;
    }
    SafeRefresh(c);
}

void Scene::SafeRefresh(Component& c) {
    try {
        c.Refresh();
    } catch (const std::exception& ex) {
        Log::ReportError("lifecycle of " + c.gameObject().name(), ex.what());
    }
}

void Scene::Destroy(GameObject& obj) {
    if (obj.destroyPending_) return;
    // Traced only for the top of a destroyed subtree, and only when the object carries a template
    // name, as Instantiate gives its root.
    if (obj.parent_ == nullptr || !obj.parent_->destroyPending_)
        if (!obj.templateName_.empty())
            Trace::Event("destroy", {{"template", obj.templateName_},
                                     {"object", obj.name()},
                                     {"x", obj.transform().position().x},
                                     {"y", obj.transform().position().y}});
    // Marking the whole subtree now makes a later Destroy of a child or its component return
    // early, so DeleteObject reaches it once, through its parent.
    MarkDestroy(obj);
    pendingDestroy_.push_back(&obj);
}

void Scene::MarkDestroy(GameObject& obj) {
    obj.destroyPending_ = true;
    for (auto& c : obj.components_)
        c->destroyPending_ = true;
    for (auto* ch : obj.children_)
        MarkDestroy(*ch);
}

void Scene::Destroy(Component& c) {
    if (c.destroyPending_) return;
    c.destroyPending_ = true;
    pendingComponentDestroy_.push_back(&c);
}

std::vector<GameObject*> Scene::FindGameObjectsWithTag(std::string_view tag) const {
    std::vector<GameObject*> out;
    for (auto& o : objects_)
        if (o && o->activeInHierarchy_ && o->tag_ == tag) out.push_back(o.get());
    return out;
}

GameObject* Scene::FindWithTag(std::string_view tag) const {
    for (auto& o : objects_)
        if (o && o->activeInHierarchy_ && o->tag_ == tag) return o.get();
    return nullptr;
}

GameObject* Scene::Find(std::string_view name) const {
    // Skips pending objects, so a new object can take over a name in the same frame its old holder
    // was destroyed.
    for (auto& o : objects_)
        if (o && !o->destroyPending_ && o->name_ == name) return o.get();
    return nullptr;
}

std::vector<GameObject*> Scene::roots() const {
    std::vector<GameObject*> out;
    for (auto& o : objects_)
        if (o && !o->parent_) out.push_back(o.get());
    return out;
}

void Scene::RunStarts() {
    // A Start may create objects whose Starts are due too: loop until none is left. Components
    // disabled before their Start are dropped here and queued again when enabled.
    while (!pendingStart_.empty()) {
        // Taken out first, since a Start that queues more would otherwise grow the vector under
        // the loop.
        auto batch = std::move(pendingStart_);
        pendingStart_.clear();
        for (Component* c : batch) {
            if (!c || c->started_ || !c->live_ || c->destroyPending_) continue;
            // Set before the call, so a Start that throws is not tried again.
            c->started_ = true;
            Guarded("Start", *c, &Component::Start);
        }
    }
}

template <class Fn> static void RunPhase(const std::vector<Component*>& list, const char* where, Fn fn) {
    // Components added during the phase join next frame; removed ones are null.
    const size_t n = list.size();
    // Indexed rather than iterated, because a callback may append to the list and reallocate it.
    // With 5 components at entry, a sixth lands at index 5 and is not reached.
    for (size_t i = 0; i < n; ++i) {
        Component* c = list[i];
        // The state is read when the turn comes, so a component that an earlier callback in this
        // phase disabled is skipped.
        if (!c || !c->isActiveAndEnabled() || c->destroyed()) continue;
        try {
            fn(*c);
        } catch (const std::exception& ex) {
            Log::ReportError(std::string(where) + " of " + c->gameObject().name(), ex.what());
        }
    }
}

void Scene::RunFixedUpdate() {
    RunPhase(components_, "FixedUpdate", [](Component& c) {
        if (c.started_) c.FixedUpdate();
    });
}

void Scene::RunUpdate() {
    RunPhase(components_, "Update", [](Component& c) {
        if (c.started_) c.Update();
    });
}

void Scene::RunLateUpdate() {
    RunPhase(components_, "LateUpdate", [](Component& c) {
        if (c.started_) c.LateUpdate();
    });
}

void Scene::BroadcastPause(bool paused) {
    // Without a started_ test, components still waiting for their Start hear of the pause too.
    RunPhase(components_, "OnApplicationPause", [paused](Component& c) { c.OnApplicationPause(paused); });
}

void Scene::BroadcastFocus(bool focused) {
    RunPhase(components_, "OnApplicationFocus", [focused](Component& c) { c.OnApplicationFocus(focused); });
}

void Scene::FlushDestroyed() {
    // OnDestroy may destroy more: repeat until nothing is pending.
    while (!pendingDestroy_.empty() || !pendingComponentDestroy_.empty()) {
        auto comps = std::move(pendingComponentDestroy_);
        pendingComponentDestroy_.clear();
        for (Component* c : comps) {
            GameObject& owner = c->gameObject();
            if (owner.destroyPending_) continue; // goes with its object
            c->Refresh();                        // OnDisable, routines stopped
            Guarded("OnDestroy", *c, &Component::OnDestroy);
            auto it = std::find(components_.begin(), components_.end(), c);
            if (it != components_.end()) *it = nullptr;
            std::replace(pendingStart_.begin(), pendingStart_.end(), c, static_cast<Component*>(nullptr));
            auto& own = owner.components_;
            auto oit = std::find_if(own.begin(), own.end(), [c](auto& p) { return p.get() == c; });
            // This destroys the component, so its raw pointers in the scene's lists have to be
            // nulled first.
            if (oit != own.end()) own.erase(oit);
        }
        auto objs = std::move(pendingDestroy_);
        pendingDestroy_.clear();
        for (GameObject* o : objs)
            DeleteObject(o);
    }
    // Drop tombstones now and then so the lists stay dense.
    if (components_.size() > 64) {
        size_t nulls = std::count(components_.begin(), components_.end(), nullptr);
        // Compacts only when more than half the slots are null: of 100 slots, 50 nulls stay and 51
        // are removed. The survivors keep their creation order.
        if (nulls * 2 > components_.size())
            components_.erase(std::remove(components_.begin(), components_.end(), nullptr),
                              components_.end());
    }
    if (objects_.size() > 64) {
        size_t nulls = std::count(objects_.begin(), objects_.end(), nullptr);
        if (nulls * 2 > objects_.size())
            objects_.erase(std::remove(objects_.begin(), objects_.end(), nullptr), objects_.end());
    }
}

void Scene::DeleteObject(GameObject* obj) {
    // Children first, so a parent's components can still be reached from theirs.
    auto kids = obj->children_;
    // Walks a copy, because each nested DeleteObject erases its object from obj->children_.
    for (auto* ch : kids)
        DeleteObject(ch);
    for (auto& c : obj->components_) {
        if (c->live_) {
            c->live_ = false;
            c->routines_.StopAll();
            Guarded("OnDisable", *c, &Component::OnDisable);
        }
        // Covers components that were not live, and routines an OnDisable may have started.
        c->routines_.StopAll();
        if (c->awoken_) Guarded("OnDestroy", *c, &Component::OnDestroy);
        auto it = std::find(components_.begin(), components_.end(), c.get());
        if (it != components_.end()) *it = nullptr;
        std::replace(pendingStart_.begin(), pendingStart_.end(), c.get(), static_cast<Component*>(nullptr));
    }
    if (obj->parent_) {
        auto& sib = obj->parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), obj), sib.end());
    }
    auto it = std::find_if(objects_.begin(), objects_.end(), [obj](auto& p) { return p.get() == obj; });
    if (it != objects_.end()) {
        // Frees the object but keeps its slot as null until FlushDestroyed compacts the list.
        it->reset();
        --liveObjects_;
    }
}

void Scene::Clear() {
    // An OnDestroy that calls Clear during the flush returns here.
    if (clearing_) return;
    clearing_ = true;
    // Roots suffice, since DeleteObject takes the children along. Those already pending are in the
    // queue and must not enter it twice.
    for (auto& o : objects_)
        if (o && !o->parent_ && !o->destroyPending_) {
            MarkDestroy(*o);
            pendingDestroy_.push_back(o.get());
        }
    FlushDestroyed();
    objects_.clear();
    components_.clear();
    pendingStart_.clear();
    clearing_ = false;
}

} // namespace engine
