#include "services/AttributionLiveOps.h"

#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/sdk/AttributionSdk.h"

AttributionLiveOps* AttributionLiveOps::instance = nullptr;

void AttributionLiveOps::OnDestroy() {
    if (instance == this) instance = nullptr;
}

void AttributionLiveOps::ConnectAttribution() {
    try {
        attributionInstance = &engine::AttributionSdk::GetInstance(apiKey);
    } catch (const std::exception& ex) {
        engine::Log::Error(std::string("Attribution: ") + ex.what());
        attributionInstance = nullptr;
    }
}
