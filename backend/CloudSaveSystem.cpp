#include "backend/CloudSaveSystem.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "backend/DataSyncBuffer.h"
#include "backend/DocumentRules.h"
#include "backend/SystemMaster.h"
#include "core/UIManager.h"
#include "core/UpgradeModel.h"
#include "platform/base/Log.h"
#include "platform/base/StringFormat.h"
#include "platform/base/Trace.h"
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

int32_t ParseInt(const std::string& t, const std::string& what) {
    bool ok = !t.empty();
    for (size_t i = 0; i < t.size() && ok; ++i)
        ok = std::isdigit(static_cast<unsigned char>(t[i])) || (i == 0 && t[i] == '-' && t.size() > 1);
    if (!ok) throw std::invalid_argument("'" + what + "' is not a whole number");
    long long v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ec != std::errc() || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("'" + what + "' is outside the 32-bit range");
    return static_cast<int32_t>(v);
}

// A threshold as numeric conversion reads it: a whole number, also when written as a text ("100") or
// as a float with nothing after the point (100.0).
int32_t ParseNumericInt(const std::string& piece) {
    std::string t = piece;
    if (!t.empty() && t.front() == '"') {
        const DocValue text = DocValue::parse(piece, nullptr, false);
        if (!text.is_string()) throw std::invalid_argument("'" + piece + "' is not a whole number");
        t = text.get<std::string>();
    }
    bool decimal = !t.empty();
    for (size_t i = 0; i < t.size() && decimal; ++i)
        decimal = std::isdigit(static_cast<unsigned char>(t[i])) || (i == 0 && t[i] == '-' && t.size() > 1);
    if (decimal) return ParseInt(t, piece);
    double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ptr != t.data() + t.size() ||
        (res.ec != std::errc() && res.ec != std::errc::result_out_of_range) || std::isnan(v))
        throw std::invalid_argument("'" + piece + "' is not a whole number");
    if (res.ec == std::errc::result_out_of_range || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("'" + piece + "' is outside the 32-bit range");
    if (v != std::trunc(v)) throw std::invalid_argument("'" + piece + "' is not a whole number");
    return static_cast<int32_t>(v);
}

bool ParseBool(const std::string& t, const std::string& what) {
    std::string l = Lower(t);
    if (l == "true") return true;
    if (l == "false") return false;
    throw std::invalid_argument("'" + what + "' is not a boolean");
}

// The array's JSON text, brackets trimmed and split at each comma.
std::vector<std::string> ArrayPieces(const DocValue& obj) {
    std::string t = obj.dump();
    size_t b = t.find_first_not_of("[]"), e = t.find_last_not_of("[]");
    std::vector<std::string> pieces;
    if (b == std::string::npos) return pieces;
    t = t.substr(b, e - b + 1);
    size_t start = 0;
    for (;;) {
        size_t comma = t.find(',', start);
        pieces.push_back(t.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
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
    const std::string t = obj.dump();
    return ParseInt(t, t);
}

bool CloudSaveSystem::CastToBool(const DocValue& obj) {
    const std::string t = obj.dump();
    return ParseBool(t, t);
}

float CloudSaveSystem::CastToFloat(const DocValue& obj) {
    const std::string t = obj.dump();
    float v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ptr != t.data() + t.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range))
        throw std::invalid_argument("'" + t + "' is not a number");
    if (res.ec == std::errc::result_out_of_range || !std::isfinite(v))
        throw std::out_of_range("'" + t + "' is outside the range of a 32-bit float");
    return v;
}

std::string CloudSaveSystem::CastToString(const DocValue& obj) {
    return obj.is_string() ? obj.get<std::string>() : obj.dump();
}

std::vector<int32_t> CloudSaveSystem::CastToIntArray(const DocValue& obj) {
    std::vector<int32_t> out;
    for (auto& p : ArrayPieces(obj))
        out.push_back(ParseNumericInt(p));
    return out;
}

std::vector<bool> CloudSaveSystem::CastToBoolArray(const DocValue& obj) {
    std::vector<bool> out;
    for (auto& p : ArrayPieces(obj))
        out.push_back(ParseBool(p, p));
    return out;
}

// --- start-up load --------------------------------------------------------------------------------

void CloudSaveSystem::Awake() {
    instance = this;
    cloudSaveData.reset();
    inTransaction = false;
    UserID.clear();
}

void CloudSaveSystem::OnDestroy() {
    if (instance == this) instance = nullptr;
}

std::string CloudSaveSystem::MilestoneEventName(int32_t threshold) const {
    return engine::Format("{0}_Player_Reached_{1}_{2}", Lower(bundleInitials), threshold,
                          Lower(TargetEventVariable));
}

void CloudSaveSystem::StartupStepFailed() {
    // The next successful ping starts the update again from the top.
    startingUp_ = false;
    cloudSaveData.reset();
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
        cloudSaveData = record;
        cs->InitialSaveToUserGameData();
    });
}

void CloudSaveSystem::InitialSaveToUserGameData() {
    engine::Weak<CloudSaveSystem> self(this);
    const std::string user = UserID;
    DocValue dict;
    try {
        dict = cloudSaveData->ToDictionary();
    } catch (const std::exception& ex) {
        Log::Error(
            engine::Format("CloudSaveSystem: Error saving GameData for user {0} - {1}", user, ex.what()));
        StartupStepFailed();
        return;
    }
    db->SetDocument(GameDataPath(user), std::move(dict), true, [self, user](BackendResult<bool> r) {
        CloudSaveSystem* cs = self.get();
        if (!cs) return;
        if (!r.ok()) {
            Log::Error(engine::Format("CloudSaveSystem: Error saving GameData for user {0} - {1}", user,
                                      r.error->ToString()));
            cs->StartupStepFailed();
            return;
        }
        Log::Info("CloudSaveSystem: New User GameData created. Initializing Game Content..");
        cs->startingUp_ = false;
        if (SystemMaster::Instance()) SystemMaster::Instance()->DataUpdateSuccess();
    });
}

// --- transactions ---------------------------------------------------------------------------------

struct CloudSaveSystem::TransactionState {
    bool completed = false;
    bool succeeded = false;
    std::string error;
    DocValue finalDict = DocValue::object();
    std::vector<std::string> events; // milestone events of the attempt that committed
};

void CloudSaveSystem::ComposeTransaction(CloudSaveSystem& self, TransactionState& st,
                                         const ChangeList& newMods, const DocumentSnapshot& doc) {
    const DocValue& stored = doc.fields;
    // The anti-tamper check of the local record against the stored one comes with the guard; until
    // then it never intervenes.
    DocValue mods = DocValue::object();
    for (auto& [k, v] : newMods)
        mods[k] = v;

    std::vector<int32_t> events = CastToIntArray(doc.Get("Event"));
    std::vector<bool> flags = CastToBoolArray(doc.Get("IsEventOnce"));
    st.events.clear();
    bool eventSent = false;
    if (mods.contains(self.TargetEventVariable)) {
        const int64_t newValue = static_cast<int64_t>(CastToInt(doc.Get(self.TargetEventVariable))) +
                                 CastToInt(mods[self.TargetEventVariable]);
        for (size_t i = 0; i < events.size(); ++i) {
            if (newValue >= events[i] && !flags.at(i)) {
                st.events.push_back(self.MilestoneEventName(events[i]));
                flags[i] = true;
                eventSent = true;
            }
        }
    }

    DocValue out = DocValue::object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const std::string& key = it.key();
        const DocValue& old = it.value();
        if (key == "CurrentUserVersion") {
            out[key] = CloudSaveData::RunningVersion();
        } else if (key == "IsEventOnce" && eventSent) {
            DocValue a = DocValue::array();
            for (bool f : flags)
                a.push_back(f);
            out[key] = a;
        } else if (mods.contains(key)) {
            const DocValue& v = mods[key];
            if (v.is_number_integer()) {
                const int64_t sum = static_cast<int64_t>(CastToInt(old)) + v.get<int64_t>();
                if (sum < std::numeric_limits<int32_t>::min() || sum > std::numeric_limits<int32_t>::max())
                    throw std::overflow_error(key + " would leave the 32-bit range");
                out[key] = static_cast<int32_t>(sum);
            } else if (v.is_number_float()) {
                out[key] = CastToFloat(old) + v.get<float>();
            } else if (v.is_boolean()) {
                out[key] = CastToBool(v);
            } else if (v.is_string()) {
                out[key] = CastToString(v);
            } else {
                out[key] = old;
            }
        } else {
            out[key] = old;
        }
    }
    // A composition the record cannot be built from must not be written.
    CloudSaveData check(out);
    st.finalDict = std::move(out);
}

engine::Routine CloudSaveSystem::SafeModify(ChangeList newMods) {
    co_await engine::WaitWhile([] { return inTransaction; });
    inTransaction = true;
    Log::Info("Transaction Marked");
    if (auto* sync = DataSyncBuffer::Instance()) sync->SetSynchronizationState(true);

    for (;;) {
        auto ping = engine::BackendSdk::Current().Ping(reachabilityURL, 1);
        co_await engine::WaitForWeb(ping);
        if (ping->result() == engine::WebResult::Success) break;
        co_await engine::WaitForSecondsRealtime(1);
    }

    auto st = std::make_shared<TransactionState>();
    const std::string path = GameDataPath(UserID);
    if (!db) db = &engine::BackendSdk::Current();
    CloudSaveSystem* self = this;
    db->RunTransaction(
        [self, st, newMods, path](engine::Transaction& txn) {
            engine::Transaction* t = &txn;
            txn.Get(path, [self, st, newMods, path, t](BackendResult<DocumentSnapshot> r) {
                if (!r.ok()) {
                    t->Fail(*r.error);
                    return;
                }
                if (!r.value.exists) throw std::runtime_error("GameData not available during SafeModify!");
                ComposeTransaction(*self, *st, newMods, r.value);
                t->Update(path, st->finalDict);
                t->Complete();
            });
        },
        [st](BackendResult<bool> r) {
            st->completed = true;
            st->succeeded = r.ok() && r.value;
            if (!r.ok()) st->error = r.error->ToString();
        });
    TransactionState* state = st.get(); // st lives in this frame through the wait
    co_await engine::WaitUntil([state] { return state->completed; });

    if (st->succeeded) {
        Log::Info("Transaction Completed Successfully.");
        finalDict = st->finalDict;
        cloudSaveData = std::make_shared<CloudSaveData>(finalDict);
        // Sent only now: a failed or retried attempt must not announce a milestone twice.
        for (const auto& name : st->events) {
            auto* ops = AttributionLiveOps::Instance();
            if (ops && ops->attributionInstance) {
                ops->attributionInstance->SendEvent(name);
            } else {
                Log::Warning("Attribution is not connected; milestone " + name + " was not sent.");
            }
            engine::Trace::Event("milestone", {{"name", name}});
        }
        engine::Trace::Event("transaction",
                             {{"changes", ChangesJson(newMods)}, {"outcome", "ok"}, {"record", finalDict}});
        UpdateGameContentData();
        if (auto* ui = UIManager::Instance()) ui->RefreshMenu();
    } else {
        Log::Error("Transaction Failed.");
        engine::Trace::Event("transaction",
                             {{"changes", ChangesJson(newMods)},
                              {"outcome", "failed"},
                              {"error", st->error},
                              {"record", cloudSaveData ? cloudSaveData->ToDictionary() : DocValue()}});
    }

    inTransaction = false;
    Log::Info("Transaction ended");
    if (auto* sync = DataSyncBuffer::Instance()) sync->SetSynchronizationState(false);
    if (auto* up = UpgradeModel::Instance()) up->upgradeInProgress = false;
}
