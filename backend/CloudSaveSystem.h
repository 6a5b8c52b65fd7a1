#pragma once
// The game's gateway to the cloud document database: loads the remote configuration and the
// player's record at start-up, and applies every lasting change in one transaction at a time.
// Lives on the same object as SystemMaster.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/CloudSaveData.h"
#include "core/ProtectedValue.h"
#include "platform/scene/Component.h"
#include "platform/sdk/BackendSdk.h"

// (record value name, loosely typed value): integers and floats are deltas, booleans and texts replace.
using ChangeList = std::vector<std::pair<std::string, engine::DocValue>>;

class CloudSaveSystem : public engine::Component {
public:
    static CloudSaveSystem* Instance() { return instance; }

    // The player's current record: empty until start-up has loaded it, then replaced (never edited)
    // after each successful transaction. Main thread only.
    static std::shared_ptr<const CloudSaveData> cloudSaveData;
    static bool inTransaction;

    // Conversions of loosely typed values: the value's compact JSON text is parsed as the type.
    // Each throws std::invalid_argument (or std::out_of_range) naming the value it refused.
    static int32_t CastToInt(const engine::DocValue& obj);
    static bool CastToBool(const engine::DocValue& obj);
    static float CastToFloat(const engine::DocValue& obj);
    static std::string CastToString(const engine::DocValue& obj);
    static std::vector<int32_t> CastToIntArray(const engine::DocValue& obj);
    static std::vector<bool> CastToBoolArray(const engine::DocValue& obj);

    void InitializeCloudStore(const std::string& authenticatedUserID);
    // Reads "Data"/"All Data" and hands its settings out; at start-up goes on to the player's record.
    void UpdateGameContentData();
    // One transaction on the player's document; the caller starts it on its own object.
    engine::Routine SafeModify(ChangeList newMods);

    int32_t EventLevelCap() const { return eventLevelCap_.Get(); }
    void SetEventLevelCap(int32_t v) { eventLevelCap_.Set(v); }

    static const std::string& userId() { return UserID; }
    // Milestone event name for a threshold: "{initials}_Player_Reached_{threshold}_{variable}".
    std::string MilestoneEventName(int32_t threshold) const;

    // Scene settings.
    std::string TargetEventVariable = "LengthLevel";
    std::string bundleInitials = "wk";
    std::vector<std::string> CheatedKeysToReport;
    std::string reachabilityURL; // the same address SystemMaster pings

    void Awake() override;
    void OnDestroy() override;

private:
    struct TransactionState;
    void InitializeUserGameData(engine::DocumentSnapshot allDataSnapshot);
    void InitialSaveToUserGameData();
    void StartupStepFailed();
    static void ComposeTransaction(CloudSaveSystem& self, TransactionState& state, const ChangeList& mods,
                                   const engine::DocumentSnapshot& storedDoc);

    static CloudSaveSystem* instance;
    static std::string UserID;
    engine::BackendSdk* db = nullptr;
    engine::DocValue finalDict = engine::DocValue::object();
    ProtectedValue<int32_t> eventLevelCap_;
    bool startingUp_ = false; // the start-up chain is between InitializeCloudStore and its write
};
