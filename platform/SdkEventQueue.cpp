/*
 * Runs the queued callbacks in order for an owner component and reports what they throw, so one
 * failure does not stop the rest.
 */
#include "platform/SdkEventQueue.h"

#include <exception>

#include "platform/Component.h"
#include "platform/Engine.h"
#include "platform/GameObject.h"

namespace engine {

void SdkEventQueue::Deliver(const Component& owner, const std::string& where) {
    // Moved out first, so whatever joins pending_ during a callback waits for the next Deliver.
    auto batch = std::move(pending_);
    pending_.clear();
    for (auto& raise : batch) {
        // Checked before each callback, since the previous one may have destroyed the owner; the
        // rest are then dropped.
        if (owner.destroyed() || owner.gameObject().destroyed()) return;
        try {
            raise();
        } catch (const std::exception& ex) {
            Engine::Current().ReportError(where, ex.what());
        } catch (...) {
            Engine::Current().ReportError(where, "unknown exception");
        }
    }
}

} // namespace engine
