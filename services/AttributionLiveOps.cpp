/*
 * Polls the attribution SDK until an ad network is known and then writes the three attribution
 * values to the player's record in one change list. ConnectAttribution starts the routine, the
 * routine sends the requests, and the SDK's answers arrive in OnAttributionInfo. Loop and callback
 * meet only in attribution_AdNetwork: the loop ends once the callback has filled it.
 */
#include "services/AttributionLiveOps.h"

#include <stdexcept>

#include "backend/CloudSaveSystem.h"
#include "backend/DataSyncBuffer.h"
#include "backend/SystemMaster.h"
#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/ui/Text.h"

AttributionLiveOps* AttributionLiveOps::instance = nullptr;
bool AttributionLiveOps::attributionInfoRequestedOnce = false;
std::string AttributionLiveOps::attribution_AdvertisementId;
std::string AttributionLiveOps::attribution_ClickId;

void AttributionLiveOps::Awake() {
    instance = this;
    // A new game in the same process (tests) starts as a fresh launch would.
    attributionInfoRequestedOnce = false;
    // These two are static and would outlive the object; attribution_AdNetwork is a member and
    // starts empty with each new one.
    attribution_AdvertisementId.clear();
    attribution_ClickId.clear();
}

void AttributionLiveOps::OnDestroy() {
    // An object destroyed late must not clear the pointer that a newer object's Awake has already
    // set.
    if (instance == this) instance = nullptr;
}

void AttributionLiveOps::OnApplicationPause(bool paused) {
    if (paused || !attributionInstance) return;
    attributionInstance->Connect();
}

void AttributionLiveOps::ConnectAttribution() {
    try {
        attributionInstance = &engine::AttributionSdk::GetInstance(apiKey);
    } catch (const std::exception& ex) {
        engine::Log::Error(std::string("Attribution: ") + ex.what());
        attributionInstance = nullptr;
        return;
    }
    attributionInstance->Connect();
    attributionInstance->SubscribeToAdImpressions();
    const auto data = CloudSaveSystem::cloudSaveData;
    // The flag is set only past this test, so a call made before the record has loaded does not
    // use up the one fetch.
    if (attributionInfoRequestedOnce || !data || !data->AdNetwork.empty()) return;
    attributionInfoRequestedOnce = true;
    (void)StartRoutine(InitializeAttributionInfoFetch());
}

engine::Routine AttributionLiveOps::InitializeAttributionInfoFetch() {
    co_await engine::WaitForSecondsRealtime(kPollSeconds);
    // There is no limit on attempts. The wait after each request gives the answer time to arrive
    // before the test is made again.
    while (attribution_AdNetwork.empty()) {
        SendAttributionRequest();
        co_await engine::WaitForSecondsRealtime(kPollSeconds);
    }
    co_await engine::WaitUntil([] {
        return !DataSyncBuffer::synchronizing && !CloudSaveSystem::inTransaction &&
               SystemMaster::IsUpdatedAndConnected();
    });
    engine::Trace::Event("attribution_store", {{"ad_network", attribution_AdNetwork}});
    if (CloudSaveSystem* cloud = CloudSaveSystem::Instance())
        (void)StartRoutine(cloud->SafeModify(ChangeList{
            {"AdNetwork", engine::DocValue(attribution_AdNetwork)},
            {"AdvertisementId", engine::DocValue(attribution_AdvertisementId)},
            {"ClickId", engine::DocValue(attribution_ClickId)},
        }));
}

void AttributionLiveOps::SendAttributionRequest() {
    if (!attributionInstance) return;
    engine::Trace::Event("attribution_request");
    // The answer may come after this component is gone; the weak handle then drops it.
    engine::Weak<AttributionLiveOps> self(this);
    attributionInstance->GetAttributionData([self](const engine::AttributionData* info) {
        if (AttributionLiveOps* ops = self.get()) ops->OnAttributionInfo(info);
    });
}

void AttributionLiveOps::OnAttributionInfo(const engine::AttributionData* info) {
    if (!info) return;
    std::string text = "Attribution Info:\n";
    for (const auto& [key, value] : *info)
        text += "Key: " + key + ", Value: " + value + "\n";
    if (engine::Text* label = attributionText.get()) label->SetText(text);
    // A key missing from an answer keeps its earlier value, while an ad_network that is present
    // but empty keeps the loop polling.
    if (auto it = info->find("ad_network"); it != info->end()) attribution_AdNetwork = it->second;
    if (auto it = info->find("advertising_id"); it != info->end()) attribution_AdvertisementId = it->second;
    if (auto it = info->find("click_id"); it != info->end()) attribution_ClickId = it->second;
}
