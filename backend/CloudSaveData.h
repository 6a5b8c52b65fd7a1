#pragma once
// The player's cloud record: eleven values, in document order. Built from a document snapshot or a
// loosely typed dictionary, written back through ToDictionary(). Both constructions go through
// DocumentRules::ReadRecord, the rules the admin commands check with, and throw when the source
// cannot be converted; callers treat that as a failed load or transaction.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"

class CloudSaveData {
public:
    CloudSaveData() = default;
    CloudSaveData(const engine::DocumentSnapshot& snapshot, bool initializeIsEventOnce);
    explicit CloudSaveData(const engine::DocValue& data);

    int32_t TotalCurrency = 0;
    int32_t LengthLevel = 0;
    int32_t SizeLevel = 0;
    int32_t RvCount = 0;
    bool GuardianDetected = false;
    std::string ClickId;
    std::string AdvertisementId;
    std::string AdNetwork;
    std::vector<int32_t> Event;
    std::vector<bool> IsEventOnce;
    void SetCurrentUserVersion(int32_t v) { CurrentUserVersion = v; }

    // The eleven keys in order, CurrentUserVersion set to the running app's version.
    engine::DocValue ToDictionary() const;

    // The running app's version as a decimal 32-bit integer; throws when it is not one.
    static int32_t RunningVersion();
    static const std::vector<std::string>& ValueNames();

private:
    int32_t CurrentUserVersion = 0;
};
