#pragma once
// Attribution: milestone events for the install-attribution service, kept in the backend's
// durable event log (stream "attribution") until they are sent on.
//
// One instance per API key for the life of the process. An instance keeps only its key: the
// user, the clock and the event log are looked up at every call, so an instance never refers to
// an engine or backend that is gone. Main thread only.
#include <string>

namespace engine {

class AttributionSdk {
public:
    // The instance for apiKey: 32 upper-case letters and digits; anything else throws
    // std::invalid_argument.
    static AttributionSdk& GetInstance(const std::string& apiKey);

    // Appends {name, user, time, apiKey} to the running backend's event log: user is the current
    // user's id (empty when signed out), time the wall clock in ISO 8601 UTC. Also traced as
    // attribution_event {name, user}. An empty name throws std::invalid_argument; with no backend
    // installed it throws std::logic_error.
    void SendEvent(const std::string& name);

    const std::string& apiKey() const { return apiKey_; }

    AttributionSdk(const AttributionSdk&) = delete;
    AttributionSdk& operator=(const AttributionSdk&) = delete;

private:
    explicit AttributionSdk(std::string apiKey) : apiKey_(std::move(apiKey)) {}
    std::string apiKey_;
};

} // namespace engine
