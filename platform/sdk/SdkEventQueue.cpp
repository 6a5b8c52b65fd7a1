/*
 * Delivers queued events in order for as long as their owner lives.
 */
#include "platform/sdk/SdkEventQueue.h"

#include <exception>

#include "platform/base/Log.h"
#include "platform/scene/Component.h"
#include "platform/scene/GameObject.h"

namespace engine {

void SdkEventQueue::Deliver(const Component& owner, const std::string& where) {
    // Moved out first, so a handler that posts cannot disturb the loop.
    auto batch = std::move(pending_);
    pending_.clear();
    for (auto& raise : batch) {
        // Tested before each raise, since the previous handler may have destroyed the owner; the
        // remaining events are dropped.
        if (owner.destroyed() || owner.gameObject().destroyed()) return;
        try {
            raise();
        } catch (const std::exception& ex) {
            Log::ReportError(where, ex.what());
        } catch (...) {
            Log::ReportError(where, "unknown exception");
        }
    }
}

} // namespace engine
