#pragma once
// Watches the protected values and the cloud record for changes made from outside the game, and
// intervenes in the next cloud transaction when it finds one (docs/anti-tamper.md).
//
// Three kinds of evidence, each checked against a key the cheater does not see:
// - a protected value whose check word no longer fits its masked word (a memory editor);
// - the published record (CloudSaveSystem::cloudSaveData) whose contents no longer match the
//   digest taken when the game published it (the record edited in memory);
// - the stored player document whose "RecordSeal" no longer matches its values under this data
//   path's device key (the store file edited with another tool).
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/scene/Component.h"
#include "platform/sdk/BackendSdk.h"

class CloudSaveData;

class AntiTamperGuard : public engine::Component {
public:
    static AntiTamperGuard* Instance() { return instance; }
    void Awake() override { instance = this; }
    void OnDestroy() override;

    // From the remote configuration's "TamperGuardEnabled": false switches every check, the
    // intervention and the penalty off.
    bool enabled = false;
    // Real seconds between the routine's checks of the protected values and the record.
    float checkIntervalSeconds = 1;

    // The monitoring routine, started at the end of start-up on the caller's object.
    engine::Routine Monitor();
    // Checks the protected values and the published record now; what it finds waits for the next
    // transaction. The routine, the Length purchase and every transaction call it.
    void CheckNow();
    // Keys found changed and not yet dealt with by a transaction.
    const std::set<std::string>& suspected() const { return suspected_; }

    // What the transaction check decided about one stored document.
    struct Verdict {
        bool intervene = false;
        std::vector<std::string> changedKeys; // every key found changed, sorted
        std::string reportEvent;              // the attribution event to send once committed; may be empty
        bool restoreLocal = false; // the store was edited while this process held the honest record
    };
    // The check inside a transaction: CheckNow, then the stored document's seal. Never throws.
    // storedRecord: the record already read from storedFields, if the caller has it.
    Verdict CheckTransaction(const engine::DocValue& storedFields, const std::string& bundleInitials,
                             const std::vector<std::string>& keysToReport,
                             const CloudSaveData* storedRecord = nullptr);
    // The stored values carrying the mark, freshly sealed: what an intervening transaction writes.
    // With restoreLocal, the record this process published stands in for the edited values.
    static engine::DocValue Intervention(const engine::DocValue& storedFields, const Verdict& v);
    // The intervention has been committed: the findings are dealt with, broken values cleared.
    void InterventionCommitted();

    // The record the game has just published in cloudSaveData (or none): its digest is kept.
    static void RecordPublished(const CloudSaveData* record);
    // Whether the published record still matches the digest taken when it was published.
    static bool RecordIntact(const CloudSaveData* record);
    // Field names of the record whose values differ from those the game published.
    static std::vector<std::string> RecordChanges(const CloudSaveData* record);

    // The seal of a stored player document under the device key of dataPath: "v1:<key id>:<mac>".
    // Throws std::invalid_argument when the fields do not make a record.
    static std::string SealFor(const engine::DocValue& fields, const std::string& dataPath);
    // Fields with their "RecordSeal" set, for every writer of a player document (the game, the
    // operator's admin commands). Fields that do not make a record are returned unchanged.
    static engine::DocValue Sealed(engine::DocValue fields, const std::string& dataPath);
    // The same for fields whose record the caller has just read from them (not read again).
    static engine::DocValue Sealed(engine::DocValue fields, const CloudSaveData& record,
                                   const std::string& dataPath);
    enum class SealState { Valid, Missing, OtherKey, Broken };
    // record: the record read from fields, if the caller has it.
    static SealState CheckSeal(const engine::DocValue& fields, const std::string& dataPath,
                               const CloudSaveData* record = nullptr);
    static constexpr const char* kSealField = "RecordSeal";

    // A flagged player watches a "Penalty" video at game over instead of the interstitial.
    static bool PenaltyDue();
    // Game over: plays the penalty video and returns true when it is due.
    static bool PlayPenaltyAtGameOver();

private:
    static AntiTamperGuard* instance;
    std::set<std::string> suspected_;
    bool storedBroken_ = false;
};
