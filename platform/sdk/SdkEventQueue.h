#pragma once
// The events an SDK component owes its listeners: queued by its calls, delivered from its Update,
// so no handler ever runs inside the call that caused it.
#include <functional>
#include <string>
#include <vector>

namespace engine {

class Component;

class SdkEventQueue {
public:
    void Post(std::function<void()> raise) { pending_.push_back(std::move(raise)); }
    // Raises what was queued before this call, in order; what a handler posts waits for the next
    // call. Stops once owner is being destroyed. A handler that throws is reported as `where`,
    // and the rest are still raised.
    void Deliver(const Component& owner, const std::string& where);
    void Clear() { pending_.clear(); }
    bool empty() const { return pending_.empty(); }

private:
    std::vector<std::function<void()>> pending_;
};

} // namespace engine
