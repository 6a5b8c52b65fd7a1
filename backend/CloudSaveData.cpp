/*
 * Translates the player's record between typed members and a keyed document. Reading hands the
 * source to DocumentRules::ReadRecord, tagged with where it came from; writing builds a fresh
 * object and stamps it with the running build's version.
 */
#include "backend/CloudSaveData.h"

#include <stdexcept>

#include "backend/DocumentRules.h"
#include "backend/ValueCasts.h"

using engine::DocValue;

const std::vector<std::string>& CloudSaveData::ValueNames() {
    static const std::vector<std::string> names = {
        "TotalCurrency",   "LengthLevel", "SizeLevel", "RvCount",     "GuardianDetected",  "ClickId",
        "AdvertisementId", "AdNetwork",   "Event",     "IsEventOnce", "CurrentUserVersion"};
    return names;
}

int32_t CloudSaveData::RunningVersion() {
    // The same text as Application::version(), without the engine: the service checks with this too.
    // Read once: it is asked for at every composition (a refusal is not kept, so it throws each time).
    static const int32_t version =
        ValueCasts::ToInt(DocValue::parse(std::to_string(PINATA_BUILD_NUMBER), nullptr, false));
    return version;
}

CloudSaveData::CloudSaveData(const engine::DocumentSnapshot& s, bool initializeIsEventOnce) {
    try {
        // The flag is true when a player has no document yet and the snapshot is the shared
        // defaults document.
        DocumentRules::ReadRecord(s.fields,
                                  initializeIsEventOnce ? DocumentRules::RecordSource::NewPlayer
                                                        : DocumentRules::RecordSource::StoredDocument,
                                  *this);
    } catch (const std::invalid_argument& ex) {
        // Only invalid_argument gains the document path, as in "GameData/<user>: reason"; other
        // exception types pass through unchanged.
        throw std::invalid_argument(s.path + ": " + ex.what());
    }
}

CloudSaveData::CloudSaveData(const DocValue& d) {
    DocumentRules::ReadRecord(d, DocumentRules::RecordSource::Dictionary, *this);
}

DocValue CloudSaveData::ToDictionary() const {
    DocValue d = DocValue::object();
    d["TotalCurrency"] = TotalCurrency;
    d["LengthLevel"] = LengthLevel;
    d["SizeLevel"] = SizeLevel;
    d["RvCount"] = RvCount;
    d["GuardianDetected"] = GuardianDetected;
    d["ClickId"] = ClickId;
    d["AdvertisementId"] = AdvertisementId;
    d["AdNetwork"] = AdNetwork;
    // Assigned before the loop so an empty list is still written as [] and the key exists; the
    // start-up save fills in keys the stored document lacks.
    d["Event"] = DocValue::array();
    for (int32_t e : Event)
        d["Event"].push_back(e);
    d["IsEventOnce"] = DocValue::array();
    for (bool f : IsEventOnce)
        d["IsEventOnce"].push_back(f);
    // Not the CurrentUserVersion member, so a loaded older version is never written back. This
    // call can throw.
    d["CurrentUserVersion"] = RunningVersion();
    return d;
}
