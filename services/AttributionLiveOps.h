#pragma once
// Connects the attribution service once the player's data have loaded, asks it how the install
// was acquired until an ad network is known, and stores that in the player's record once.
// Milestone events go out through its instance.
#include <string>

#include "platform/base/Object.h"
#include "platform/scene/Component.h"
#include "platform/sdk/AttributionSdk.h"

namespace engine {
class Text;
}

class AttributionLiveOps : public engine::Component {
public:
    static constexpr double kPollSeconds = 3;

    static AttributionLiveOps* Instance() { return instance; }
    void Awake() override;
    void OnDestroy() override;
    // Tracking resumes with the app; nothing is said at pause.
    void OnApplicationPause(bool paused) override;

    // The attribution SDK's API key: 32 upper-case letters and digits.
    std::string apiKey;
    engine::AttributionSdk* attributionInstance = nullptr;
    // Shows the attribution data as received; may be absent.
    engine::Weak<engine::Text> attributionText;

    void ConnectAttribution();
    engine::Routine InitializeAttributionInfoFetch();
    void SendAttributionRequest();

    const std::string& adNetwork() const { return attribution_AdNetwork; }
    static const std::string& advertisementId() { return attribution_AdvertisementId; }
    static const std::string& clickId() { return attribution_ClickId; }
    static bool requestedOnce() { return attributionInfoRequestedOnce; }

private:
    void OnAttributionInfo(const engine::AttributionData* info);

    static bool attributionInfoRequestedOnce;
    std::string attribution_AdNetwork;
    static std::string attribution_AdvertisementId;
    static std::string attribution_ClickId;
    static AttributionLiveOps* instance;
};
