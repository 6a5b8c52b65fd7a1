#include "platform/sdk/AttributionSdk.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/sdk/BackendSdk.h"

namespace engine {

namespace {
bool IsApiKey(const std::string& key) {
    if (key.size() != 32) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// "2024-05-01T12:34:56.789Z"
std::string NowIso8601() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}
} // namespace

AttributionSdk& AttributionSdk::GetInstance(const std::string& apiKey) {
    if (!IsApiKey(apiKey))
        throw std::invalid_argument(
            "attribution: the API key must be 32 upper-case letters and digits, not '" + apiKey + "'");
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<AttributionSdk>> instances;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = instances[apiKey];
    if (!slot) slot.reset(new AttributionSdk(apiKey));
    return *slot;
}

void AttributionSdk::SendEvent(const std::string& name) {
    if (name.empty()) throw std::invalid_argument("attribution: an event needs a name");
    BackendSdk& backend = BackendSdk::Current();
    const auto user = backend.currentUser();
    const std::string userId = user ? user->userId : "";
    EventLog* log = backend.eventLog();
    if (!log) {
        Log::Error("attribution: the backend keeps no event log; '" + name + "' is not sent");
        return;
    }
    log->Append("attribution",
                {{"name", name}, {"user", userId}, {"time", NowIso8601()}, {"apiKey", apiKey_}});
    Trace::Event("attribution_event", {{"name", name}, {"user", userId}});
}

} // namespace engine
