#include "backend/CloudSaveSystem.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "backend/DataSyncBuffer.h"
#include "backend/DocumentRules.h"
#include "backend/SystemMaster.h"
#include "backend/ValueCasts.h"
#include "core/GameManager.h"
#include "core/UIManager.h"
#include "core/UpgradeModel.h"
#include "platform/base/Clock.h"
#include "platform/base/Current.h"
#include "platform/base/Log.h"
#include "platform/base/StringFormat.h"
#include "platform/base/Trace.h"
#include "platform/io/Application.h"
#include "platform/io/WebRequest.h"
#include "platform/sdk/AttributionSdk.h"
#include "services/AdManager.h"
#include "services/AntiTamperGuard.h"
#include "services/AttributionLiveOps.h"
#include "services/PreventScreenCapture.h"

using engine::BackendResult;
using engine::DocumentSnapshot;
using engine::DocValue;
using engine::Log;

CloudSaveSystem* CloudSaveSystem::instance = nullptr;
std::shared_ptr<const CloudSaveData> CloudSaveSystem::cloudSaveData;
bool CloudSaveSystem::inTransaction = false;
std::string CloudSaveSystem::UserID;

namespace {
const char* const kConfigPath = "Data/All Data";

std::string GameDataPath(const std::string& user) {
    return "GameData/" + user;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The record's eleven values as the trace shows them (the document's bookkeeping stays out).
nlohmann::json RecordJson(const CloudSaveData* r) {
    if (!r) return nullptr;
    return {{"TotalCurrency", r->TotalCurrency},
            {"LengthLevel", r->LengthLevel},
            {"SizeLevel", r->SizeLevel},
            {"RvCount", r->RvCount},
            {"GuardianDetected", r->GuardianDetected},
            {"ClickId", r->ClickId},
            {"AdvertisementId", r->AdvertisementId},
            {"AdNetwork", r->AdNetwork},
            {"Event", r->Event},
            {"IsEventOnce", r->IsEventOnce},
            {"CurrentUserVersion", CloudSaveData::RunningVersion()}};
}

DocValue ChangesJson(const ChangeList& mods) {
    DocValue a = DocValue::array();
    for (auto& [k, v] : mods)
        a.push_back(DocValue::array({k, v}));
    return a;
}
} // namespace

// --- conversions ----------------------------------------------------------------------------------

int32_t CloudSaveSystem::CastToInt(const DocValue& obj) {
    return ValueCasts::ToInt(obj);
}
bool CloudSaveSystem::CastToBool(const DocValue& obj) {
    return ValueCasts::ToBool(obj);
}
float CloudSaveSystem::CastToFloat(const DocValue& obj) {
    return ValueCasts::ToFloat(obj);
}
std::string CloudSaveSystem::CastToString(const DocValue& obj) {
    return ValueCasts::ToString(obj);
}
std::vector<int32_t> CloudSaveSystem::CastToIntArray(const DocValue& obj) {
    return ValueCasts::ToIntArray(obj);
}
std::vector<bool> CloudSaveSystem::CastToBoolArray(const DocValue& obj) {
    return ValueCasts::ToBoolArray(obj);
}

// --- start-up load --------------------------------------------------------------------------------

void CloudSaveSystem::Awake() {
    instance = this;
    Publish(nullptr);
    inTransaction = false;
    UserID.clear();
    outbox_ = std::make_shared<ChangeOutbox>(engine::Application::persistentDataPath() + "/outbox");
    if (savingPendingSign) savingPendingSign->SetActive(false);
}

void CloudSaveSystem::Start() {
    (void)StartRoutine(WatchOutbox());
}

void CloudSaveSystem::OnDestroy() {
    if (instance == this) instance = nullptr;
}

std::string CloudSaveSystem::MilestoneEventName(int32_t threshold) const {
    return engine::Format("{0}_Player_Reached_{1}_{2}", Lower(bundleInitials), threshold,
                          Lower(TargetEventVariable));
}

std::string CloudSaveSystem::MarkedMilestoneEventName(int32_t threshold) const {
    return engine::Format("{0}_Guardian_Reached_{1}_{2}", Lower(bundleInitials), threshold,
                          Lower(TargetEventVariable));
}

void CloudSaveSystem::StartupStepFailed() {
    // The next successful ping starts the update again from the top.
    startingUp_ = false;
    Publish(nullptr);
    if (SystemMaster::Instance()) SystemMaster::Instance()->DataUpdateFailed();
}

void CloudSaveSystem::InitializeCloudStore(const std::string& authenticatedUserID) {
    Log::Info("Authenticated ID : " + authenticatedUserID);
    UserID = authenticatedUserID;
    db = &engine::BackendSdk::Current();
    startingUp_ = true;
    UpdateGameContentData();
}

void CloudSaveSystem::UpdateGameContentData() {
    if (!db) db = &engine::BackendSdk::Current();
    engine::Weak<CloudSaveSystem> self(this);
    db->GetDocument(kConfigPath, [self](BackendResult<DocumentSnapshot> r) {
        CloudSaveSystem* cs = self.get();
        if (!cs) return;
        const bool startup = cloudSaveData == nullptr;
        if (!r.ok()) {
            Log::Error(
                engine::Format("CloudSaveSystem: Error fetching default data - {0}", r.error->ToString()));
            if (startup) cs->StartupStepFailed();
            return;
        }
        if (!r.value.exists) {
            Log::Error("CloudSaveSystem: Default data document not found.");
            if (startup) cs->StartupStepFailed();
            return;
        }
        const DocumentSnapshot& s = r.value;
        try {
            // Every key is read before any is applied, so a document missing one changes nothing;
            // the operator's config command checks with the same rules.
            const ConfigSettings cfg = DocumentRules::ReadSettings(s.fields);
            const int32_t interFreq = cfg.InterFreq;
            const int32_t withoutEnemiesFreq = cfg.WithoutEnemiesFreq;
            const int32_t unsecureEvent = cfg.UnsecureEvent;
            const int32_t eventLevelCap = cfg.EventLevelCap;
            const float lengthMultiplier = cfg.LengthLevelMultiplier;
            const float sizeMultiplier = cfg.SizeLevelMultiplier;
            const bool guardEnabled = cfg.TamperGuardEnabled;
            const int32_t minimalVersion = cfg.Required_Minimal_Game_Version;
            if (auto* ads = AdManager::Instance()) {
                ads->interFreq = interFreq;
                ads->withoutEnemiesFreq = withoutEnemiesFreq;
            }
            if (auto* psc = PreventScreenCapture::Instance()) psc->SetProtectedUnsecureEvent(unsecureEvent);
            cs->SetEventLevelCap(eventLevelCap);
            if (auto* up = UpgradeModel::Instance()) {
                up->SetLengthLevelMultiplier(lengthMultiplier);
                up->SetSizeLevelMultiplier(sizeMultiplier);
            }
            if (auto* guard = AntiTamperGuard::Instance()) guard->enabled = guardEnabled;
            // Optional: without it the scene's list stands.
            if (auto it = s.fields.find("CheatedKeysToReport"); it != s.fields.end() && it->is_array()) {
                std::vector<std::string> keys;
                for (const auto& k : *it)
                    if (k.is_string()) keys.push_back(k.get<std::string>());
                cs->CheatedKeysToReport = std::move(keys);
            }
            if (auto* sm = SystemMaster::Instance()) sm->Required_Minimal_Game_Version = minimalVersion;
        } catch (const std::exception& ex) {
            Log::Error(engine::Format("CloudSaveSystem: Error applying default data - {0}", ex.what()));
            if (startup) cs->StartupStepFailed();
            return;
        }
        if (startup && cs->startingUp_) cs->InitializeUserGameData(s);
    });
}

void CloudSaveSystem::InitializeUserGameData(DocumentSnapshot allDataSnapshot) {
    engine::Weak<CloudSaveSystem> self(this);
    const std::string user = UserID;
    db->GetDocument(GameDataPath(user), [self, user, allData = std::move(allDataSnapshot)](
                                            BackendResult<DocumentSnapshot> r) {
        CloudSaveSystem* cs = self.get();
        if (!cs) return;
        if (!r.ok()) {
            Log::Error(engine::Format("CloudSaveSystem: Error loading save data for user {0} - {1}", user,
                                      r.error->ToString()));
            cs->StartupStepFailed();
            return;
        }
        std::shared_ptr<CloudSaveData> record;
        try {
            if (r.value.exists) {
                Log::Info("CloudSaveSystem: Existing User GameData Found. Copying to local cloudSaveData and "
                          "Initializing Game Content..");
                record = std::make_shared<CloudSaveData>(r.value, false);
            } else {
                Log::Info(
                    "CloudSaveSystem: No existing GameData Found. Creating New with All Data Defaults..");
                record = std::make_shared<CloudSaveData>(allData, true);
            }
        } catch (const std::exception& ex) {
            Log::Error(engine::Format("CloudSaveSystem: Cannot build the save data of user {0} - {1}", user,
                                      ex.what()));
            cs->StartupStepFailed();
            return;
        }
        // Checked before publishing, so a failed start-up leaves no record behind to confuse the retry.
        if (!record->ToDictionary().contains(cs->TargetEventVariable)) {
            Log::Error("Target Event Variable set incorrect.");
            cs->StartupStepFailed();
            return;
        }
        Publish(record);
        cs->InitialSaveToUserGameData();
    });
}

void CloudSaveSystem::InitialSaveToUserGameData() {
    engine::Weak<CloudSaveSystem> self(this);
    const std::string user = UserID;
    const std::string path = GameDataPath(user);
    DocValue dict;
    try {
        dict = cloudSaveData->ToDictionary();
    } catch (const std::exception& ex) {
        Log::Error(
            engine::Format("CloudSaveSystem: Error saving GameData for user {0} - {1}", user, ex.what()));
        StartupStepFailed();
        return;
    }
    // A transaction, not a plain merge: another process of the same player may have committed since
    // the record was read, and writing the loaded values back would undo that. Only what is missing
    // is filled in (and the version stamp); a document made meanwhile makes the commit run again.
    // Sealed with this data path's key; a stored seal is only ever added, never refreshed here, so
    // a document edited outside the game keeps the seal that gives it away.
    dict = AntiTamperGuard::Sealed(std::move(dict), engine::Application::persistentDataPath());
    auto written = std::make_shared<DocValue>();
    db->RunTransaction(
        [path, dict, written](engine::Transaction& txn) {
            engine::Transaction* t = &txn;
            txn.Get(path, [path, dict, written, t](BackendResult<DocumentSnapshot> r) {
                if (!r.ok()) {
                    t->Fail(*r.error);
                    return;
                }
                if (!r.value.exists) {
                    *written = dict;
                    t->Set(path, dict, true);
                    t->Complete();
                    return;
                }
                DocValue fill = DocValue::object();
                for (auto it = dict.begin(); it != dict.end(); ++it) {
                    const bool stamp = it.key() == "CurrentUserVersion";
                    if (!r.value.Contains(it.key()) || (stamp && r.value.Get(it.key()) != it.value()))
                        fill[it.key()] = it.value();
                }
                if (fill.contains(AntiTamperGuard::kSealField)) {
                    // The seal of the document as it is, filled in.
                    DocValue merged = r.value.fields;
                    for (auto it = fill.begin(); it != fill.end(); ++it)
                        merged[it.key()] = it.value();
                    fill[AntiTamperGuard::kSealField] =
                        AntiTamperGuard::Sealed(merged, engine::Application::persistentDataPath())
                            .value(AntiTamperGuard::kSealField, DocValue());
                }
                DocValue merged = r.value.fields;
                for (auto it = fill.begin(); it != fill.end(); ++it)
                    merged[it.key()] = it.value();
                CloudSaveData check(merged); // the stored record as it now is must still make a record
                *written = std::move(merged);
                if (!fill.empty()) t->Update(path, std::move(fill));
                t->Complete();
            });
        },
        [self, user, written](BackendResult<bool> r) {
            CloudSaveSystem* cs = self.get();
            if (!cs) return;
            std::shared_ptr<CloudSaveData> record;
            if (r.ok()) {
                try {
                    record = std::make_shared<CloudSaveData>(*written);
                } catch (const std::exception& ex) {
                    r = BackendResult<bool>::Fail(engine::BackendErrorCode::InvalidArgument, ex.what());
                }
            }
            if (!r.ok()) {
                Log::Error(engine::Format("CloudSaveSystem: Error saving GameData for user {0} - {1}", user,
                                          r.error->ToString()));
                cs->StartupStepFailed();
                return;
            }
            // What the store holds now, with whatever other processes committed meanwhile.
            Publish(record);
            Log::Info("CloudSaveSystem: New User GameData created. Initializing Game Content..");
            cs->startingUp_ = false;
            // Changes an earlier launch (or another process) could not apply go in now.
            cs->outbox_->Load();
            cs->RetryPendingChanges();
            if (SystemMaster::Instance()) SystemMaster::Instance()->DataUpdateSuccess();
        });
}

// --- transactions ---------------------------------------------------------------------------------

namespace {
// Trace lines about changes reach the file before the store commits them, so a kill after the
// commit still finds the change named in the trace.
void FlushTrace() {
    if (auto* t = engine::Current<engine::Trace>::Find()) t->Flush();
}

bool AppliedBefore(const DocValue& stored, const std::string& id) {
    auto it = stored.find(CloudSaveSystem::kAppliedChangesField);
    if (it == stored.end() || !it->is_array()) return false;
    for (const auto& v : *it)
        if (v.is_string() && v.get<std::string>() == id) return true;
    return false;
}

// A stored integer plus its delta, held at the ends of the 32-bit range: a total near the limit
// keeps its value rather than failing the whole change list.
int32_t SaturatingAdd(int32_t stored, const DocValue& delta) {
    int64_t d = 0;
    if (delta.is_number_unsigned())
        d = delta.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                ? std::numeric_limits<int64_t>::max()
                : static_cast<int64_t>(delta.get<uint64_t>());
    else
        d = delta.get<int64_t>();
    constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    if (d > hi - stored) return static_cast<int32_t>(hi);
    if (d < lo - stored) return static_cast<int32_t>(lo);
    return static_cast<int32_t>(stored + d);
}

double RetryDelay(int failures) {
    return std::min(60.0, std::pow(2.0, std::min(failures, 6)));
}
} // namespace

struct CloudSaveSystem::TransactionState {
    bool completed = false;
    bool succeeded = false;
    bool appliedBefore = false; // the record already held the change (a retry after a crash)
    std::string error;
    DocValue finalDict = DocValue::object(); // handed to the attempt's write
    // The record finalDict makes, built when it was checked: published as it is once committed.
    std::shared_ptr<const CloudSaveData> record;
    std::vector<std::string> events; // milestone events this attempt marks as sent
    std::vector<size_t> eventIndex;  // their thresholds' places in Event
    std::set<std::string> handed;    // given to attribution by an earlier attempt of this transaction
    AntiTamperGuard::Verdict guard;  // the guard's finding of the attempt that committed
};

// The change a transaction routine carries. Lives in the routine's frame, so however the routine
// ends (returned, stopped, its object disabled or destroyed, or never started) the change is given
// back to the outbox for a later retry, and a purchase's flag is cleared.
class CloudSaveSystem::ChangeTicket {
public:
    ChangeTicket(std::string id_, ChangeList changes_, bool purchase_, std::weak_ptr<ChangeOutbox> outbox)
        : id(std::move(id_)), changes(std::move(changes_)), purchase(purchase_), outbox_(std::move(outbox)) {}
    ChangeTicket(ChangeTicket&& o) noexcept
        : id(std::move(o.id)), changes(std::move(o.changes)), purchase(o.purchase),
          outbox_(std::move(o.outbox_)), live_(std::exchange(o.live_, false)) {}
    ChangeTicket(const ChangeTicket&) = delete;
    ChangeTicket& operator=(const ChangeTicket&) = delete;
    ChangeTicket& operator=(ChangeTicket&&) = delete;
    ~ChangeTicket() {
        if (!live_) return;
        if (auto box = outbox_.lock())
            if (auto* e = box->Find(id)) {
                e->inFlight = false;
                box->Write(id); // a routine gone before its save: the change's file goes now
            }
        if (purchase)
            if (auto* up = UpgradeModel::Instance()) up->upgradeInProgress = false;
    }
    std::shared_ptr<ChangeOutbox> outbox() const { return outbox_.lock(); }

    std::string id;
    ChangeList changes;
    bool purchase;

private:
    std::weak_ptr<ChangeOutbox> outbox_;
    bool live_ = true;
};

// The one-at-a-time slot: taken when constructed, and given back, with the overlay and the purchase
// flag, when the routine's frame goes, whichever way it ends.
class CloudSaveSystem::TransactionSlot {
public:
    TransactionSlot() {
        inTransaction = true;
        Log::Info("Transaction Marked");
        if (auto* sync = DataSyncBuffer::Instance()) sync->SetSynchronizationState(true);
    }
    TransactionSlot(const TransactionSlot&) = delete;
    TransactionSlot& operator=(const TransactionSlot&) = delete;
    ~TransactionSlot() {
        inTransaction = false;
        try {
            Log::Info("Transaction ended");
            if (auto* sync = DataSyncBuffer::Instance()) sync->SetSynchronizationState(false);
        } catch (const std::exception&) {
            // The engine is going down with the routine: there is no overlay left to release.
        }
        if (auto* up = UpgradeModel::Instance()) up->upgradeInProgress = false;
    }
};

namespace {
// The change's id goes into the record in the same write, so a retry of it is recognised.
// The ids still kept are moved over: the list is the largest thing in the record.
void NoteApplied(DocValue& stored, DocValue& out, const std::string& id) {
    constexpr size_t kept = CloudSaveSystem::kAppliedChangesKept;
    DocValue applied = DocValue::array();
    auto& ids = applied.get_ref<DocValue::array_t&>();
    if (auto it = stored.find(CloudSaveSystem::kAppliedChangesField); it != stored.end() && it->is_array()) {
        auto& old = it->get_ref<DocValue::array_t&>();
        const size_t from = old.size() >= kept ? old.size() + 1 - kept : 0;
        ids.reserve(old.size() - from + 1);
        ids.insert(ids.end(), std::make_move_iterator(old.begin() + static_cast<std::ptrdiff_t>(from)),
                   std::make_move_iterator(old.end()));
    }
    ids.push_back(id);
    out[CloudSaveSystem::kAppliedChangesField] = std::move(applied);
}
} // namespace

void CloudSaveSystem::ComposeTransaction(CloudSaveSystem& self, TransactionState& st, const std::string& id,
                                         const ChangeList& newMods, DocumentSnapshot& doc) {
    const DocValue& stored = doc.fields;
    const std::string dataPath = engine::Application::persistentDataPath();
    // Read once, for the seal's check and the milestones. A document it refuses goes the long way
    // below, so the transaction fails with the same reason it always has.
    CloudSaveData storedRecord;
    bool haveStored = true;
    try {
        DocumentRules::ReadRecord(stored, DocumentRules::RecordSource::StoredDocument, storedRecord);
    } catch (const std::exception&) {
        haveStored = false;
    }
    st.guard = {};
    if (auto* guard = AntiTamperGuard::Instance())
        st.guard = guard->CheckTransaction(stored, self.bundleInitials, self.CheatedKeysToReport,
                                           haveStored ? &storedRecord : nullptr);
    if (st.guard.intervene) {
        // The change list is dropped: the stored values stand, with the guard's mark, and the local
        // record takes them when the transaction completes. The id is kept like any applied change's,
        // so a retry of the dropped change is not applied later.
        st.events.clear();
        DocValue out = AntiTamperGuard::Intervention(stored, st.guard);
        NoteApplied(doc.fields, out, id);
        st.record = std::make_shared<CloudSaveData>(out);
        st.finalDict = std::move(out);
        return;
    }
    DocValue mods = DocValue::object();
    for (auto& [k, v] : newMods)
        mods[k] = v;

    std::vector<int32_t> events =
        haveStored ? std::move(storedRecord.Event) : CastToIntArray(doc.Get("Event"));
    std::vector<bool> flags =
        haveStored ? std::move(storedRecord.IsEventOnce) : CastToBoolArray(doc.Get("IsEventOnce"));
    st.events.clear();
    st.eventIndex.clear();
    bool eventSent = false;
    const AntiTamperGuard* guard = AntiTamperGuard::Instance();
    const bool marked = guard && guard->enabled && stored.contains("GuardianDetected") &&
                        stored["GuardianDetected"].is_boolean() && stored["GuardianDetected"].get<bool>();
    if (mods.contains(self.TargetEventVariable)) {
        const int64_t newValue = static_cast<int64_t>(CastToInt(doc.Get(self.TargetEventVariable))) +
                                 CastToInt(mods[self.TargetEventVariable]);
        for (size_t i = 0; i < events.size(); ++i) {
            if (newValue < events[i]) continue;
            if (i >= flags.size())
                throw std::runtime_error(engine::Format(
                    "the stored IsEventOnce has {0} entries but Event has {1}: threshold {2} has no flag",
                    flags.size(), events.size(), events[i]));
            if (!flags[i]) {
                st.events.push_back(marked ? self.MarkedMilestoneEventName(events[i])
                                           : self.MilestoneEventName(events[i]));
                st.eventIndex.push_back(i);
                flags[i] = true;
                eventSent = true;
            }
        }
    }

    DocValue out = DocValue::object();
    for (auto it = doc.fields.begin(); it != doc.fields.end(); ++it) {
        const std::string& key = it.key();
        DocValue& old = it.value();
        if (key == kAppliedChangesField) {
            out[key] = nullptr; // its place: NoteApplied fills it below
        } else if (key == "CurrentUserVersion") {
            out[key] = CloudSaveData::RunningVersion();
        } else if (key == "IsEventOnce" && eventSent) {
            DocValue a = DocValue::array();
            for (bool f : flags)
                a.push_back(f);
            out[key] = a;
        } else if (mods.contains(key)) {
            const DocValue& v = mods[key];
            if (v.is_number_integer()) {
                out[key] = SaturatingAdd(CastToInt(old), v);
            } else if (v.is_number_float()) {
                out[key] = CastToFloat(old) + v.get<float>();
            } else if (v.is_boolean()) {
                out[key] = CastToBool(v);
            } else if (v.is_string()) {
                out[key] = CastToString(v);
            } else {
                out[key] = std::move(old);
            }
        } else {
            out[key] = std::move(old);
        }
    }
    NoteApplied(doc.fields, out, id);
    // A composition the record cannot be built from must not be written. (The seal is no value
    // of the record, so the record built before sealing stands, and seals it.)
    auto record = std::make_shared<CloudSaveData>(out);
    st.finalDict = AntiTamperGuard::Sealed(std::move(out), *record, dataPath);
    st.record = std::move(record);
}

namespace {
void TraceQueued(const std::string& id, const ChangeList& mods, const char* kept) {
    if (!engine::Trace::On()) return;
    engine::Trace::Event("change_queued", {{"id", id}, {"changes", ChangesJson(mods)}, {"kept", kept}});
    FlushTrace();
}

// The promise that a change survives a kill: written only once its file has landed.
void TraceKept(const std::string& id, bool onDisk) {
    if (!engine::Trace::On()) return;
    engine::Trace::Event("change_kept", {{"id", id}, {"kept", onDisk ? "disk" : "memory"}});
    FlushTrace();
}
} // namespace

void CloudSaveSystem::SettleFile(const ChangeTicket& ticket) {
    auto box = ticket.outbox();
    if (!box) return;
    const std::optional<bool> onDisk = box->Settle(ticket.id);
    if (!onDisk) return;
    TraceKept(ticket.id, *onDisk);
    if (!*onDisk && instance) instance->UpdatePendingSign();
}

// A milestone is marked as sent only once attribution has taken its event; one it could not take
// keeps its flag false, so the next change of the event variable sends it. Handed over before the
// commit, once per transaction: a retried attempt does not send again.
void CloudSaveSystem::HandMilestones(TransactionState& st) {
    bool held = false;
    for (size_t k = 0; k < st.events.size(); ++k) {
        const std::string& name = st.events[k];
        if (st.handed.count(name)) continue;
        bool handed = false;
        std::string why = "attribution is not connected";
        auto* ops = AttributionLiveOps::Instance();
        if (ops && ops->attributionInstance) {
            try {
                handed = ops->attributionInstance->SendEvent(name);
                if (!handed) why = "attribution did not take it";
            } catch (const std::exception& ex) {
                why = ex.what();
            }
        }
        if (handed) {
            st.handed.insert(name);
            engine::Trace::Event("milestone", {{"name", name}});
            continue;
        }
        Log::Warning("Milestone " + name + " was not sent (" + why + "); it waits for the next change.");
        engine::Trace::Event("milestone_held", {{"name", name}, {"why", why}});
        if (auto it = st.finalDict.find("IsEventOnce");
            it != st.finalDict.end() && it->is_array() && st.eventIndex[k] < it->size()) {
            (*it)[st.eventIndex[k]] = false;
            held = true;
        }
    }
    // The seal covers the flags: a flag put back must not read as an edit from outside the game.
    if (held) {
        st.finalDict =
            AntiTamperGuard::Sealed(std::move(st.finalDict), engine::Application::persistentDataPath());
        st.record = std::make_shared<CloudSaveData>(st.finalDict);
    }
}

engine::Routine CloudSaveSystem::SafeModify(ChangeList newMods) {
    // Kept before anything can fail: the caller's routine may never run, or end early. Its file is
    // written meanwhile, and the routine settles it (see RunChange).
    const std::string id = outbox_->Add(UserID, newMods);
    outbox_->Find(id)->inFlight = true;
    TraceQueued(id, newMods, "memory");
    return RunChange(ChangeTicket(id, std::move(newMods), false, outbox_));
}

engine::Routine CloudSaveSystem::SafePurchase(ChangeList newMods) {
    const std::string id = outbox_->NextId();
    TraceQueued(id, newMods, "no");
    return RunChange(ChangeTicket(id, std::move(newMods), true, {}));
}

engine::Routine CloudSaveSystem::RunChange(ChangeTicket ticket) {
    // A new change's file is written while the routine waits: at once when it waits for the slot
    // or for a ping; when its commit is on its way, only if the commit has not landed within
    // ChangeOutbox::kWriteDelay (next to the read it would hold the read up, next to the commit
    // the commit). It is settled (waited for and traced) at the next step: in the frame after the
    // call when it waits for the slot, when a ping answers, or when the commit has failed. Each is
    // a step headless runs reach at the same frame every time.
    if (inTransaction) {
        if (auto box = ticket.outbox()) box->Write(ticket.id);
        co_await engine::NextFrame();
        SettleFile(ticket);
        co_await engine::WaitWhile([] { return inTransaction; });
    }
    TransactionSlot slot;

    bool handed = false; // written during a ping: settled at its answer, never at the commit's
    for (;;) {
        auto ping = engine::BackendSdk::Current().Ping(reachabilityURL, 1);
        if (!ping->done())
            if (auto box = ticket.outbox()) {
                box->Write(ticket.id);
                handed = true;
            }
        co_await engine::WaitForWeb(ping);
        const bool reached = ping->result() == engine::WebResult::Success;
        if (handed || !reached) SettleFile(ticket);
        if (reached) break;
        co_await engine::WaitForSecondsRealtime(1);
    }

    auto st = std::make_shared<TransactionState>();
    const std::string path = GameDataPath(UserID);
    if (!db) db = &engine::BackendSdk::Current();
    engine::Weak<CloudSaveSystem> self(this);
    db->RunTransaction(
        [self, st, id = ticket.id, mods = ticket.changes, path, purchase = ticket.purchase,
         box = std::weak_ptr<ChangeOutbox>(ticket.outbox())](engine::Transaction& txn) {
            engine::Transaction* t = &txn;
            txn.Get(path, [self, st, id, mods, path, t, purchase, box](BackendResult<DocumentSnapshot> r) {
                if (!r.ok()) {
                    t->Fail(*r.error);
                    return;
                }
                if (!r.value.exists) throw std::runtime_error("GameData not available during SafeModify!");
                CloudSaveSystem* cs = self.get();
                if (!cs) {
                    t->Fail({engine::BackendErrorCode::Cancelled, "the cloud save system is gone"});
                    return;
                }
                st->appliedBefore = AppliedBefore(r.value.fields, id);
                if (st->appliedBefore) {
                    st->events.clear();
                    st->record = std::make_shared<CloudSaveData>(r.value.fields);
                    t->Complete();
                    return;
                }
                const DocValue storedCurrency = purchase ? r.value.Get("TotalCurrency") : DocValue();
                ComposeTransaction(*cs, *st, id, mods, r.value);
                // The price was checked against this process's copy; another process of the same
                // player may have spent the stored coins since.
                if (purchase && st->finalDict.contains("TotalCurrency") &&
                    CastToInt(st->finalDict["TotalCurrency"]) < 0)
                    throw std::runtime_error("the stored TotalCurrency " + storedCurrency.dump() +
                                             " does not cover the price");
                HandMilestones(*st);
                t->Update(path, std::move(st->finalDict));
                t->Complete();
                // The commit is on its way and normally lands well within the delay: the change's
                // file is made only if it has not (or if it fails).
                if (auto outbox = box.lock()) outbox->Write(id, ChangeOutbox::kWriteDelay);
            });
        },
        [st](BackendResult<bool> r) {
            st->completed = true;
            st->succeeded = r.ok() && r.value;
            if (!r.ok()) st->error = r.error->ToString();
        });
    TransactionState* state = st.get(); // st lives in this frame through the wait
    co_await engine::WaitUntil([state] { return state->completed; });
    // A saved change's file is not waited for, whether or not the disk was slow enough for it to
    // be begun: the save is the promise, Remove takes the file back, and a seeded run traces the
    // same lines however long the commit took.
    if (!st->succeeded) SettleFile(ticket);

    CloudSaveSystem* cs = self.get();
    if (st->succeeded) {
        if (st->appliedBefore)
            Log::Info("Transaction Completed Successfully. (change " + ticket.id + " was already applied)");
        else
            Log::Info("Transaction Completed Successfully.");
        Publish(st->record);
        if (st->guard.intervene) GuardIntervened(st->guard);
        if (engine::Trace::On()) {
            engine::Trace::Event("transaction", {{"id", ticket.id},
                                                 {"changes", ChangesJson(ticket.changes)},
                                                 {"outcome", st->appliedBefore ? "applied_before" : "ok"},
                                                 {"record", RecordJson(st->record.get())}});
            FlushTrace();
        }
        // After the trace line: a kill in between leaves the entry, and its retry is recognised.
        if (auto box = ticket.outbox()) box->Remove(ticket.id);
        if (cs) {
            cs->UpdatePendingSign();
            cs->UpdateGameContentData();
        }
        if (auto* ui = UIManager::Instance()) ui->RefreshMenu();
    } else {
        Log::Error("Transaction Failed.");
        engine::Trace::Event("transaction", {{"id", ticket.id},
                                             {"changes", ChangesJson(ticket.changes)},
                                             {"outcome", "failed"},
                                             {"error", st->error},
                                             {"pending", !ticket.purchase},
                                             {"record", RecordJson(cloudSaveData.get())}});
        FlushTrace();
        if (ticket.purchase) {
            if (auto* up = UpgradeModel::Instance()) up->PurchaseNotSaved();
        } else if (cs) {
            cs->ChangeFailed(ticket.id);
        }
    }
}

void CloudSaveSystem::GuardIntervened(const AntiTamperGuard::Verdict& v) {
    DocValue keys = DocValue::array();
    for (const auto& k : v.changedKeys)
        keys.push_back(k);
    Log::Warning("AntiTamperGuard: the saved progress was restored; changed from outside the game: " +
                 keys.dump());
    engine::Trace::Event("tamper_intervened", {{"keys", keys}, {"report", v.reportEvent}});
    if (!v.reportEvent.empty()) {
        auto* ops = AttributionLiveOps::Instance();
        if (ops && ops->attributionInstance)
            ops->attributionInstance->SendEvent(v.reportEvent);
        else
            Log::Warning("Attribution is not connected; " + v.reportEvent + " was not sent.");
    }
    if (auto* guard = AntiTamperGuard::Instance()) guard->InterventionCommitted();
    if (auto* gm = GameManager::Instance()) gm->ShowHideDataMismatch(true);
}

void CloudSaveSystem::Publish(std::shared_ptr<const CloudSaveData> record) {
    cloudSaveData = std::move(record);
    AntiTamperGuard::RecordPublished(cloudSaveData.get());
}

void CloudSaveSystem::ChangeFailed(const std::string& id) {
    if (ChangeOutbox::Entry* e = outbox_->Find(id)) {
        ++e->failures;
        e->retryAt = engine::Time::realtimeSinceStartup() + RetryDelay(e->failures);
        Log::Warning(
            engine::Format("CloudSaveSystem: change {0} stays pending; attempt {1} failed", id, e->failures));
    }
    UpdatePendingSign();
}

void CloudSaveSystem::RetryPendingChanges() {
    std::vector<std::string> written;
    outbox_->RetryWrites(&written); // also takes back entries whose files did not reach the disk
    for (const std::string& id : written)
        TraceKept(id, true);
    if (cloudSaveData && !startingUp_ && !UserID.empty()) {
        const double now = engine::Time::realtimeSinceStartup();
        std::vector<std::string> due;
        for (const auto& e : outbox_->entries())
            if (!e.inFlight && e.retryAt <= now && (e.user == UserID || e.user.empty())) due.push_back(e.id);
        for (const std::string& id : due) {
            ChangeOutbox::Entry* e = outbox_->Find(id);
            if (!e || e->inFlight) continue;
            e->inFlight = true;
            (void)StartRoutine(RunChange(ChangeTicket(id, e->changes, false, outbox_)));
        }
    }
    UpdatePendingSign();
}

void CloudSaveSystem::UpdatePendingSign() {
    size_t waiting = 0;
    for (const auto& e : outbox_->entries())
        if (e.user.empty() || e.user == UserID)
            waiting += (!e.durable && !e.writing) || e.failures > 0 || e.fromEarlier;
    const bool on = waiting > 0;
    if (savingPendingSign && savingPendingSign->activeSelf() != on) savingPendingSign->SetActive(on);
    if (on == savingPending_) return;
    savingPending_ = on;
    engine::Trace::Event("saving_pending", {{"on", on}, {"changes", waiting}});
}

engine::Routine CloudSaveSystem::WatchOutbox() {
    for (;;) {
        co_await engine::WaitForSecondsRealtime(retryCheckSeconds);
        RetryPendingChanges();
    }
}
