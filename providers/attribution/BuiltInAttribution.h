#pragma once
// The attribution service that ships with the engine, with no network at all: every event and ad
// impression it is given is kept in the backend's durable event log with the time and the user,
// and the install's attribution data come from its settings, which stand for how the install was
// acquired. Behaviour, streams and trace events: docs/attribution.md.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/sdk/AttributionSdk.h"

namespace engine {

struct BuiltInAttributionDef {
    std::string adNetwork; // the network the install came from; empty: organic
    std::string clickId;   // the click that led to the install; empty: none
    double delay = 0;      // real seconds from initialisation until the network is known
    std::string dataPath;  // where the advertising id is kept; empty: the engine's data path
};

class BuiltInAttribution : public AttributionSdk {
public:
    // The event log's streams.
    static constexpr const char* kEventStream = "attribution";
    static constexpr const char* kImpressionStream = "attribution_impression";
    static constexpr const char* kDataStream = "attribution_data";
    // Reported in place of the install's id when the stored consent withholds purpose 1.
    static constexpr const char* kZeroId = "00000000-0000-0000-0000-000000000000";
    // The file, in the data path, that keeps the install's advertising id: {"advertisingId": ...}.
    static constexpr const char* kIdFile = "attribution.json";

    // A delay below zero or not a number throws std::invalid_argument naming it.
    static Provider MakeProvider(BuiltInAttributionDef def);

    BuiltInAttribution(std::string apiKey, BuiltInAttributionDef def);

    void Connect() override;
    void GetAttributionData(std::function<void(const AttributionData*)> receiver) override;
    // Handed to the backend's event log; false with no backend or no log (logged).
    bool SendEvent(const std::string& name) override;

    // The install's id (made and kept on first need), or kZeroId without purpose-1 consent.
    std::string AdvertisingId();
    // The data an answer carries now.
    AttributionData CurrentData();
    int connects() const { return connects_; }

protected:
    void Initialize() override;
    void ReceiveImpression(const ImpressionData& data) override;

private:
    // Appends data with the user and the time to the stream; false when it could not be handed on.
    bool Keep(const char* stream, nlohmann::json data);
    std::string InstallId();
    double Now() const;

    BuiltInAttributionDef def_;
    double startedAt_ = 0;
    int connects_ = 0;
    std::string installId_;
    AttributionData lastKept_;
    bool keptAny_ = false;
};

} // namespace engine
