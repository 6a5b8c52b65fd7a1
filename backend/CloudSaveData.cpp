#include "backend/CloudSaveData.h"

#include <stdexcept>

#include "backend/CloudSaveSystem.h"
#include "platform/io/Application.h"

using engine::DocValue;

const std::vector<std::string>& CloudSaveData::ValueNames() {
    static const std::vector<std::string> names = {
        "TotalCurrency",   "LengthLevel", "SizeLevel", "RvCount",     "GuardianDetected",  "ClickId",
        "AdvertisementId", "AdNetwork",   "Event",     "IsEventOnce", "CurrentUserVersion"};
    return names;
}

int32_t CloudSaveData::RunningVersion() {
    return CloudSaveSystem::CastToInt(DocValue::parse(engine::Application::version(), nullptr, false));
}

namespace {
const DocValue& Required(const DocValue& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end()) throw std::runtime_error(std::string("the record has no ") + key);
    return *it;
}
} // namespace

CloudSaveData::CloudSaveData(const engine::DocumentSnapshot& s, bool initializeIsEventOnce) {
    TotalCurrency = CloudSaveSystem::CastToInt(s.Get("TotalCurrency"));
    LengthLevel = CloudSaveSystem::CastToInt(s.Get("LengthLevel"));
    SizeLevel = CloudSaveSystem::CastToInt(s.Get("SizeLevel"));
    RvCount = CloudSaveSystem::CastToInt(s.Get("RvCount"));
    GuardianDetected = CloudSaveSystem::CastToBool(s.Get("GuardianDetected"));
    ClickId = s.Contains("ClickId") ? CloudSaveSystem::CastToString(s.Get("ClickId")) : "";
    AdvertisementId =
        s.Contains("AdvertisementId") ? CloudSaveSystem::CastToString(s.Get("AdvertisementId")) : "";
    AdNetwork = s.Contains("AdNetwork") ? CloudSaveSystem::CastToString(s.Get("AdNetwork")) : "";
    const DocValue& events = s.Get("Event");
    if (!events.is_array()) throw std::runtime_error("field 'Event' of " + s.path + " is not a list");
    for (const auto& e : events)
        Event.push_back(CloudSaveSystem::CastToInt(e));
    if (initializeIsEventOnce) {
        IsEventOnce.assign(Event.size(), false);
    } else {
        const DocValue& flags = s.Get("IsEventOnce");
        if (!flags.is_array())
            throw std::runtime_error("field 'IsEventOnce' of " + s.path + " is not a list");
        for (const auto& f : flags)
            IsEventOnce.push_back(CloudSaveSystem::CastToBool(f));
    }
    CurrentUserVersion = RunningVersion();
}

CloudSaveData::CloudSaveData(const DocValue& d) {
    TotalCurrency = CloudSaveSystem::CastToInt(Required(d, "TotalCurrency"));
    LengthLevel = CloudSaveSystem::CastToInt(Required(d, "LengthLevel"));
    SizeLevel = CloudSaveSystem::CastToInt(Required(d, "SizeLevel"));
    RvCount = CloudSaveSystem::CastToInt(Required(d, "RvCount"));
    GuardianDetected = CloudSaveSystem::CastToBool(Required(d, "GuardianDetected"));
    ClickId = CloudSaveSystem::CastToString(Required(d, "ClickId"));
    AdvertisementId = CloudSaveSystem::CastToString(Required(d, "AdvertisementId"));
    AdNetwork = CloudSaveSystem::CastToString(Required(d, "AdNetwork"));
    Event = CloudSaveSystem::CastToIntArray(Required(d, "Event"));
    IsEventOnce = CloudSaveSystem::CastToBoolArray(Required(d, "IsEventOnce"));
    CurrentUserVersion = CloudSaveSystem::CastToInt(Required(d, "CurrentUserVersion"));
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
    d["Event"] = DocValue::array();
    for (int32_t e : Event)
        d["Event"].push_back(e);
    d["IsEventOnce"] = DocValue::array();
    for (bool f : IsEventOnce)
        d["IsEventOnce"].push_back(f);
    d["CurrentUserVersion"] = RunningVersion();
    return d;
}
