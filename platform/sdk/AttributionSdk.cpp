/*
 * Keeps one attribution instance per API key in a process-wide registry and links instances to the
 * ad SDK's impression event. Install has to supply a provider before GetInstance can create
 * anything; later calls with the same key find the stored instance.
 */
#include "platform/sdk/AttributionSdk.h"

#include <stdexcept>

#include "platform/sdk/AdSdk.h"

namespace engine {

namespace {
struct Registry {
    AttributionSdk::Provider provider;
    std::map<std::string, std::unique_ptr<AttributionSdk>> instances;
};
Registry& registry() {
    static Registry r;
    return r;
}
} // namespace

bool AttributionSdk::ValidApiKey(const std::string& key) {
    if (key.size() != 32) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

void AttributionSdk::Install(Provider provider) {
    Registry& r = registry();
    r.instances.clear();
    r.provider = std::move(provider);
}

bool AttributionSdk::installed() {
    return static_cast<bool>(registry().provider);
}

AttributionSdk& AttributionSdk::GetInstance(const std::string& apiKey) {
    if (!ValidApiKey(apiKey))
        throw std::invalid_argument(
            "attribution: the API key must be 32 upper-case letters and digits, not '" + apiKey + "'");
    Registry& r = registry();
    // Indexing adds an empty slot for a new key, so the failure paths below erase it again.
    auto& slot = r.instances[apiKey];
    if (!slot) {
        if (!r.provider) {
            r.instances.erase(apiKey);
            throw std::logic_error("attribution: no attribution SDK is installed");
        }
        std::unique_ptr<AttributionSdk> made = r.provider(apiKey);
        if (!made) {
            r.instances.erase(apiKey);
            throw std::logic_error("attribution: the provider made no instance");
        }
        // Stored only after Initialize returns: if it throws, the new instance is freed, the slot
        // stays empty and the next call tries afresh.
        made->Initialize();
        slot = std::move(made);
    }
    return *slot;
}

AttributionSdk::AttributionSdk(std::string apiKey)
    : apiKey_(std::move(apiKey)), self_(std::make_shared<AttributionSdk*>(this)) {}

AttributionSdk::~AttributionSdk() {
    *self_ = nullptr;
}

void AttributionSdk::SubscribeToAdImpressions() {
    AdSdk* ads = AdSdk::Current();
    if (!ads || subscribedTo_ == ads) return;
    subscribedTo_ = ads;
    // The ad SDK keeps its handlers for its own life, which may be longer than ours.
    std::weak_ptr<AttributionSdk*> self = self_;
    // The handler holds only a weak pointer, so once this instance is destroyed the lock fails and
    // the impression is dropped.
    ads->impressionDataReady += [self](const ImpressionData& data) {
        if (auto p = self.lock(); p && *p) (*p)->ReceiveImpression(data);
    };
}

} // namespace engine
