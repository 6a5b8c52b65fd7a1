#pragma once
// Owns every scene object and walks their components through the frame's phases.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Math.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Template.h"

namespace engine {

class Component;

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;

    GameObject& CreateObject(std::string name, GameObject* parent = nullptr);
    // A copy of the template at a world position, named after it with "(Clone)" appended.
    GameObject& Instantiate(const Template& t, Vector3 position, Quaternion rotation = {},
                            GameObject* parent = nullptr);
    // Deferred: the object (with its children) is removed at the end of the frame.
    void Destroy(GameObject& obj);
    void Destroy(Component& c);

    // Active objects with the tag, in creation order.
    std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag) const;
    GameObject* FindWithTag(std::string_view tag) const;
    // First object of that name, active or not; for scene wiring, scripts and tests.
    GameObject* Find(std::string_view name) const;
    std::vector<GameObject*> roots() const;
    size_t objectCount() const { return liveObjects_; }

    // While a batch is open, Awake/OnEnable wait, so the builder can set fields first.
    class BuildBatch {
    public:
        explicit BuildBatch(Scene& s) : s_(s) { ++s_.buildDepth_; }
        ~BuildBatch();
        BuildBatch(const BuildBatch&) = delete;

    private:
        Scene& s_;
    };

    // Frame phases, driven by Engine.
    void RunStarts();
    void RunFixedUpdate();
    void RunUpdate();
    void RunLateUpdate();
    void FlushDestroyed();
    void BroadcastPause(bool paused);
    void BroadcastFocus(bool focused);
    // Destroys everything now (engine shutdown).
    void Clear();

    template <class F> void ForEachLiveComponent(F&& f) const {
        for (size_t i = 0, n = components_.size(); i < n; ++i)
            if (Component* c = components_[i]) f(*c);
    }

private:
    friend class GameObject;
    friend class Component;
    void Register(Component& c);
    void QueueRefresh(Component& c); // lifecycle of c is due; runs now or when the batch closes
    void SafeRefresh(Component& c);  // runs it, reporting what it throws
    void MarkDestroy(GameObject& obj);
    void DeleteObject(GameObject* obj);
    bool building() const { return buildDepth_ > 0; }

    std::vector<std::unique_ptr<GameObject>> objects_;
    std::vector<Component*> components_; // creation order; null where one has gone
    std::vector<Component*> pendingRefresh_;
    std::vector<Component*> pendingStart_;
    std::vector<GameObject*> pendingDestroy_;
    std::vector<Component*> pendingComponentDestroy_;
    size_t liveObjects_ = 0;
    int buildDepth_ = 0;
    uint64_t nextId_ = 1;
    bool clearing_ = false;
};

} // namespace engine
