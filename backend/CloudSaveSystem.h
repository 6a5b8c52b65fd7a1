#pragma once
// The game's gateway to the cloud document database: loads the remote configuration and the
// player's record at start-up, and applies every lasting change in one transaction at a time.
// Lives on the same object as SystemMaster.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/ChangeOutbox.h"
#include "backend/CloudSaveData.h"
#include "core/ProtectedValue.h"
#include "platform/scene/Component.h"
#include "platform/sdk/BackendSdk.h"
#include "services/AntiTamperGuard.h"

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
    // One transaction on the player's document; the caller starts it on its own object. The change
    // is kept in the outbox before the routine is returned, and stays there until a transaction has
    // applied it: a failed attempt is retried later and at the next launch, exactly once.
    engine::Routine SafeModify(ChangeList newMods);
    // A purchase: applied now or refused with the error panel; never kept for later.
    engine::Routine SafePurchase(ChangeList newMods);

    // Changes waiting for their transaction (this process's and those found at launch).
    const ChangeOutbox& outbox() const { return *outbox_; }
    // Starts a transaction for every pending change that is due; the retry routine calls it.
    void RetryPendingChanges();
    // Some earned change has waited past its first attempt: the "Saving pending" sign is up.
    bool savingPending() const { return savingPending_; }

    // Ids of the latest changes applied to a record, kept in its document under this field.
    static constexpr const char* kAppliedChangesField = "AppliedChanges";
    static constexpr size_t kAppliedChangesKept = 64;

    int32_t EventLevelCap() const { return eventLevelCap_.Get(); }
    void SetEventLevelCap(int32_t v) { eventLevelCap_.Set(v); }

    static const std::string& userId() { return UserID; }
    // Milestone event name for a threshold: "{initials}_Player_Reached_{threshold}_{variable}".
    std::string MilestoneEventName(int32_t threshold) const;
    // The same milestone of a player the anti-tamper guard has marked:
    // "{initials}_Guardian_Reached_{threshold}_{variable}", so reports can tell the two apart.
    std::string MarkedMilestoneEventName(int32_t threshold) const;

    // Scene settings.
    std::string TargetEventVariable = "LengthLevel";
    std::string bundleInitials = "wk";
    std::vector<std::string> CheatedKeysToReport;
    std::string reachabilityURL;                     // the same address SystemMaster pings
    engine::GameObject* savingPendingSign = nullptr; // shown while an earned change waits
    float retryCheckSeconds = 1;                     // real seconds between looks at the outbox

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    struct TransactionState;
    class ChangeTicket;
    class TransactionSlot;
    void InitializeUserGameData(engine::DocumentSnapshot allDataSnapshot);
    void InitialSaveToUserGameData();
    void StartupStepFailed();
    static void HandMilestones(TransactionState& state);
    // The stored document's fields are moved into the new one, not copied.
    static void ComposeTransaction(CloudSaveSystem& self, TransactionState& state, const std::string& id,
                                   const ChangeList& mods, engine::DocumentSnapshot& storedDoc);
    engine::Routine RunChange(ChangeTicket ticket);
    // Waits for a new change's file, if it is still on its way, and traces how it is kept.
    static void SettleFile(const ChangeTicket& ticket);
    engine::Routine WatchOutbox();
    void ChangeFailed(const std::string& id);
    // Every record the game publishes goes through here, so the guard knows it as the game's own.
    static void Publish(std::shared_ptr<const CloudSaveData> record);
    void GuardIntervened(const AntiTamperGuard::Verdict& v);
    void UpdatePendingSign();

    static CloudSaveSystem* instance;
    static std::string UserID;
    engine::BackendSdk* db = nullptr;
    ProtectedValue<int32_t> eventLevelCap_;
    bool startingUp_ = false;              // the start-up chain is between InitializeCloudStore and its write
    std::shared_ptr<ChangeOutbox> outbox_; // shared with the routines that hold its entries
    bool savingPending_ = false;
};
