#pragma once
// Connects the attribution service; milestone events go out through its instance.
#include <string>

#include "platform/scene/Component.h"

namespace engine {
class AttributionSdk;
}

class AttributionLiveOps : public engine::Component {
public:
    static AttributionLiveOps* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override;

    // The attribution SDK's API key: 32 upper-case letters and digits.
    std::string apiKey;
    engine::AttributionSdk* attributionInstance = nullptr;

    void ConnectAttribution();

private:
    static AttributionLiveOps* instance;
};
