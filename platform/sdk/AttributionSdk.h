#pragma once
// The mobile attribution SDK as the game sees it: an instance per API key, connect, the ad SDK's
// impression data, the install's attribution data and events by name.
//
// The app installs the provider that makes the instances; GetInstance creates one per key on first
// use and keeps it for the life of the process (or until another provider is installed). Main
// thread only; answers come back on the main thread, never inside the call that asked.
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace engine {

struct ImpressionData;

// Text keys to text values, in key order. Keys the game reads: "ad_network", "advertising_id",
// "click_id".
using AttributionData = std::map<std::string, std::string>;

class AttributionSdk {
public:
    using Provider = std::function<std::unique_ptr<AttributionSdk>(const std::string& apiKey)>;

    // 32 upper-case letters and digits.
    static bool ValidApiKey(const std::string& key);
    // Makes the instances from now on; the instances made before are dropped, so nothing may hold
    // them (the app installs it before it builds the scene). An empty provider uninstalls.
    static void Install(Provider provider);
    static bool installed();
    // The instance for apiKey: the first call creates and initialises it, later calls return it.
    // A malformed key throws std::invalid_argument; with no provider installed, std::logic_error.
    static AttributionSdk& GetInstance(const std::string& apiKey);

    virtual ~AttributionSdk();
    AttributionSdk(const AttributionSdk&) = delete;
    AttributionSdk& operator=(const AttributionSdk&) = delete;

    const std::string& apiKey() const { return apiKey_; }

    // Starts, or resumes, tracking the app's use.
    virtual void Connect() = 0;
    // From now on the data of each impression of the installed ad SDK reach this instance. Once
    // per ad SDK: a repeated call changes nothing. Does nothing when no ad SDK is installed.
    void SubscribeToAdImpressions();
    // Asks for the install's attribution data: receiver is called once, later, on the main thread,
    // with the data, or with null when there are none to give.
    virtual void GetAttributionData(std::function<void(const AttributionData*)> receiver) = 0;
    // True when the event was taken over by the service; false when it could not be (the event is
    // then not kept anywhere). An empty name throws std::invalid_argument.
    virtual bool SendEvent(const std::string& name) = 0;

protected:
    explicit AttributionSdk(std::string apiKey);
    // Called once by GetInstance right after the instance is made.
    virtual void Initialize() {}
    virtual void ReceiveImpression(const ImpressionData& data) = 0;

private:
    std::string apiKey_;
    const void* subscribedTo_ = nullptr;    // the ad SDK subscribed to
    std::shared_ptr<AttributionSdk*> self_; // handlers kept by the ad SDK find us through it
};

} // namespace engine
