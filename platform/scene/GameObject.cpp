/*
 * Keeps the object tree and its cached activity in step. activeInHierarchy_ holds whether an
 * object and its ancestors are active; SetActive and SetParent end in RefreshHierarchy, which
 * carries a change down the tree and queues the components it affects.
 */
#include "platform/scene/GameObject.h"

#include <algorithm>

#include "platform/base/Trace.h"
#include "platform/scene/Component.h"
#include "platform/scene/Scene.h"

namespace engine {

GameObject::GameObject(Scene& scene, uint64_t id, std::string name)
    : scene_(scene), id_(id), name_(std::move(name)) {}

GameObject::~GameObject() = default;

Component& GameObject::Attach(std::unique_ptr<Component> c) {
    // The owner must be set before the component is queued, because Component::Refresh
    // dereferences it.
    c->owner_ = this;
    Component& ref = *c;
    components_.push_back(std::move(c));
    scene_.Register(ref);
    scene_.QueueRefresh(ref);
    return ref;
}

void GameObject::SetActive(bool on) {
    if (activeSelf_ == on) return;
    activeSelf_ = on;
    Trace::Event(on ? "activated" : "deactivated", {{"object", name_}});
    RefreshHierarchy(parent_ ? parent_->activeInHierarchy_ : true);
}

void GameObject::RefreshHierarchy(bool parentActive) {
    const bool now = parentActive && activeSelf_;
    // An unchanged result ends the walk here: a child that is itself switched off stays inactive
    // whatever its parent does.
    if (now == activeInHierarchy_) return;
    activeInHierarchy_ = now;
    // Walk copies: a lifecycle call may add components or children.
    auto comps = components_.size();
    // Components added on the way are left out, as Attach queues them itself; the second test
    // covers a list that shrinks.
    for (size_t i = 0; i < comps && i < components_.size(); ++i)
        scene_.QueueRefresh(*components_[i]);
    auto kids = children_;
    for (auto* ch : kids)
        ch->RefreshHierarchy(now);
}

void GameObject::SetParent(GameObject* p, bool worldPositionStays) {
    if (p == parent_ || p == this) return;
    // World values have to be read while the old parent is still in place.
    Vector3 pos = transform_.position();
    Quaternion rot = transform_.rotation();
    Vector3 scale = transform_.lossyScale();
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    parent_ = p;
    if (p) p->children_.push_back(this);
    if (worldPositionStays) {
        transform_.SetPosition(pos);
        transform_.SetRotation(rot);
        Vector3 ps = p ? p->transform_.lossyScale() : Vector3{1, 1, 1};
        // World scale 6 under a parent scale of 2 gives local scale 3; a zero parent axis keeps
        // the world value instead of dividing by zero.
        transform_.localScale = {ps.x != 0 ? scale.x / ps.x : scale.x, ps.y != 0 ? scale.y / ps.y : scale.y,
                                 ps.z != 0 ? scale.z / ps.z : scale.z};
    }
    RefreshHierarchy(p ? p->activeInHierarchy_ : true);
}

} // namespace engine
