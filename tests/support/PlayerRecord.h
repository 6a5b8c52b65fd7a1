#pragma once
// A player's record as the game keeps it, for tests that start the game on one.
#include "platform/sdk/BackendSdk.h"

namespace testrecord {

// length: the LengthLevel; events and flags: the Event and IsEventOnce arrays, as JSON.
inline engine::DocValue Player(int length, const char* events, const char* flags) {
    engine::DocValue p =
        engine::DocValue::parse(R"({"TotalCurrency": 500, "LengthLevel": 0, "SizeLevel": 5, "RvCount": 0,
            "GuardianDetected": false, "ClickId": "", "AdvertisementId": "", "AdNetwork": "",
            "Event": [], "IsEventOnce": [], "CurrentUserVersion": 1})");
    p["LengthLevel"] = length;
    p["Event"] = engine::DocValue::parse(events);
    p["IsEventOnce"] = engine::DocValue::parse(flags);
    return p;
}

} // namespace testrecord
