#include "services/AntiTamperGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DocumentRules.h"
#include "core/CurrencyModel.h"
#include "core/ProtectedValue.h"
#include "core/UpgradeModel.h"
#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/io/Application.h"
#include "platform/io/AtomicFile.h"
#include "services/AdManager.h"
#include "services/PreventScreenCapture.h"

using engine::DocValue;

AntiTamperGuard* AntiTamperGuard::instance = nullptr;

namespace {

// --- SipHash-2-4: a keyed 64-bit digest --------------------------------------------------------

struct Key128 {
    uint64_t k0 = 0, k1 = 0;
};

inline uint64_t Rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

uint64_t SipHash(const Key128& key, const std::string& data) {
    uint64_t v0 = 0x736f6d6570736575ull ^ key.k0, v1 = 0x646f72616e646f6dull ^ key.k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ key.k0, v3 = 0x7465646279746573ull ^ key.k1;
    auto round = [&] {
        v0 += v1, v1 = Rotl(v1, 13), v1 ^= v0, v0 = Rotl(v0, 32);
        v2 += v3, v3 = Rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = Rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = Rotl(v1, 17), v1 ^= v2, v2 = Rotl(v2, 32);
    };
    const size_t n = data.size(), whole = n & ~size_t{7};
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int b = 7; b >= 0; --b)
            m = (m << 8) | static_cast<unsigned char>(data[i + b]);
        v3 ^= m, round(), round(), v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(n) << 56;
    for (size_t i = whole; i < n; ++i)
        last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
    v3 ^= last, round(), round(), v0 ^= last;
    v2 ^= 0xff;
    round(), round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string Hex(uint64_t v) {
    static const char* d = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        s[i] = d[v & 15];
    return s;
}

Key128 RandomKey() {
    std::random_device rd;
    Key128 k;
    k.k0 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    k.k1 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return k;
}

// --- the record's values as digest input --------------------------------------------------------

void Put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8)
        out.push_back(static_cast<char>(v & 0xff));
}
void PutText(std::string& out, const std::string& s) {
    Put(out, s.size(), 4);
    out += s;
}

// One input per watched field (every value but the version stamp, which each writer sets), named
// so that a changed field can be told apart from the others.
std::vector<std::pair<const char*, std::string>> FieldInputs(const CloudSaveData& r) {
    std::vector<std::pair<const char*, std::string>> f;
    f.reserve(10);
    auto num = [&](const char* name, int32_t v) {
        std::string s = name;
        Put(s, static_cast<uint32_t>(v), 4);
        f.emplace_back(name, std::move(s));
    };
    auto text = [&](const char* name, const std::string& v) {
        std::string s = name;
        PutText(s, v);
        f.emplace_back(name, std::move(s));
    };
    num("TotalCurrency", r.TotalCurrency);
    num("LengthLevel", r.LengthLevel);
    num("SizeLevel", r.SizeLevel);
    num("RvCount", r.RvCount);
    num("GuardianDetected", r.GuardianDetected ? 1 : 0);
    text("ClickId", r.ClickId);
    text("AdvertisementId", r.AdvertisementId);
    text("AdNetwork", r.AdNetwork);
    std::string ev = "Event";
    Put(ev, r.Event.size(), 4);
    for (int32_t e : r.Event)
        Put(ev, static_cast<uint32_t>(e), 4);
    f.emplace_back("Event", std::move(ev));
    std::string once = "IsEventOnce";
    Put(once, r.IsEventOnce.size(), 4);
    for (bool b : r.IsEventOnce)
        once.push_back(b ? 1 : 0);
    f.emplace_back("IsEventOnce", std::move(once));
    return f;
}

// --- the published record -------------------------------------------------------------------------

struct Published {
    std::mutex m;
    const CloudSaveData* record = nullptr;
    std::vector<uint64_t> digests; // per field of FieldInputs; empty: no record published
};
Published& published() {
    static Published p;
    return p;
}
const Key128& ProcessKey() {
    static const Key128 k = RandomKey();
    return k;
}
std::vector<uint64_t> Digests(const CloudSaveData& r) {
    std::vector<uint64_t> d;
    for (auto& [name, input] : FieldInputs(r))
        d.push_back(SipHash(ProcessKey(), input));
    return d;
}

// --- the device key: "<data path>/guard.key", owner-only -----------------------------------------

std::string KeyText(const Key128& k) {
    return Hex(k.k0) + Hex(k.k1) + "\n";
}
bool ParseKey(const std::string& t, Key128& k) {
    if (t.size() < 32) return false;
    for (size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    k.k0 = std::stoull(t.substr(0, 16), nullptr, 16);
    k.k1 = std::stoull(t.substr(16, 16), nullptr, 16);
    return true;
}

// Made once per data path. Two processes starting together must agree on it: the new key is
// linked into place only when no key is there yet, and whatever is there is what both use.
// Where it cannot be kept (a full disk), a key for this process only: its seals cannot be
// checked later, which the check treats as another device's seal, never as tampering.
Key128 DeviceKey(const std::string& dataPath) {
    static std::mutex m;
    static std::map<std::string, Key128> known;
    std::lock_guard lock(m);
    if (auto it = known.find(dataPath); it != known.end()) return it->second;
    const std::string path = dataPath + "/guard.key";
    Key128 k;
    std::string text;
    if (engine::AtomicFile::Read(path, text) == engine::AtomicFile::ReadStatus::Ok && ParseKey(text, k)) {
        known[dataPath] = k;
        return k;
    }
    k = RandomKey();
    // Named like every interrupted write, so a kill before the unlink leaves a known kind of file.
    const std::string tmp = path + ".tmp.link" + Hex(k.k0).substr(0, 8);
    if (engine::AtomicFile::Write(tmp, KeyText(k), nullptr, 0600)) {
        if (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
            engine::Log::Warning("AntiTamperGuard: the device key could not be kept: " +
                                 std::string(std::strerror(errno)));
        ::unlink(tmp.c_str());
        Key128 kept;
        if (engine::AtomicFile::Read(path, text) == engine::AtomicFile::ReadStatus::Ok &&
            ParseKey(text, kept))
            k = kept;
    }
    known[dataPath] = k;
    return k;
}

std::string KeyId(const Key128& k) {
    return Hex(SipHash(k, "device key id"));
}

std::string Join(const std::vector<std::string>& v, const char* sep) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? sep : "") + v[i];
    return s;
}

// The protected values the game holds, named by the component that holds them. A value that
// belongs to none of them (a test's own) is "ProtectedValue".
std::string NameOf(const ProtectedSlot& slot) {
    auto inside = [&](const void* owner, size_t size) {
        auto a = reinterpret_cast<uintptr_t>(&slot), b = reinterpret_cast<uintptr_t>(owner);
        return owner && a >= b && a < b + size;
    };
    if (inside(CurrencyModel::Instance(), sizeof(CurrencyModel))) return "ProtectedDuringCurrency";
    if (inside(CloudSaveSystem::Instance(), sizeof(CloudSaveSystem))) return "EventLevelCap";
    if (inside(PreventScreenCapture::Instance(), sizeof(PreventScreenCapture))) return "UnsecureEvent";
    if (UpgradeModel* up = UpgradeModel::Instance(); inside(up, sizeof(UpgradeModel))) {
        // Both multipliers live in the upgrade model, the Length one first.
        const ProtectedSlot* first = nullptr;
        ProtectedSlot::ForEach([&](ProtectedSlot& s) {
            auto a = reinterpret_cast<uintptr_t>(&s), b = reinterpret_cast<uintptr_t>(up);
            if (a >= b && a < b + sizeof(UpgradeModel) && (!first || &s < first)) first = &s;
        });
        return first == &slot ? "LengthLevelMultiplier" : "SizeLevelMultiplier";
    }
    return "ProtectedValue";
}
} // namespace

void AntiTamperGuard::OnDestroy() {
    if (instance == this) instance = nullptr;
}

engine::Routine AntiTamperGuard::Monitor() {
    for (;;) {
        co_await engine::WaitForSecondsRealtime(checkIntervalSeconds);
        CheckNow();
    }
}

void AntiTamperGuard::CheckNow() {
    if (!enabled) return;
    std::vector<ProtectedSlot*> broken;
    ProtectedSlot::ForEach([&](ProtectedSlot& s) {
        if (!s.Intact()) broken.push_back(&s);
    });
    std::vector<std::string> found;
    for (ProtectedSlot* s : broken) {
        found.push_back(NameOf(*s));
        // One edit is one finding; the value reads as zero until the game sets it again.
        s->Clear();
    }
    for (const auto& k : RecordChanges(CloudSaveSystem::cloudSaveData.get()))
        found.push_back(k);
    for (const auto& k : found) {
        if (!suspected_.insert(k).second) continue;
        engine::Log::Warning("AntiTamperGuard: " + k + " was changed from outside the game");
        engine::Trace::Event("tamper_found", {{"key", k}, {"where", "memory"}});
    }
}

AntiTamperGuard::Verdict AntiTamperGuard::CheckTransaction(const DocValue& stored,
                                                           const std::string& bundleInitials,
                                                           const std::vector<std::string>& keysToReport,
                                                           const CloudSaveData* storedRecord) {
    Verdict v;
    if (!enabled) return v;
    CheckNow();
    const std::string dataPath = engine::Application::persistentDataPath();
    std::set<std::string> keys = suspected_;
    if (CheckSeal(stored, dataPath, storedRecord) == SealState::Broken) {
        // Name what differs from the record this process holds; an edit made while the game was
        // not running leaves nothing to compare with, and then the document as a whole is named.
        bool named = false;
        if (const auto& local = CloudSaveSystem::cloudSaveData; local && RecordIntact(local.get())) {
            try {
                CloudSaveData fromStore;
                DocumentRules::ReadRecord(stored, DocumentRules::RecordSource::StoredDocument, fromStore);
                auto a = FieldInputs(*local), b = FieldInputs(fromStore);
                for (size_t i = 0; i < a.size(); ++i)
                    if (a[i].second != b[i].second) keys.insert(a[i].first), named = true;
                v.restoreLocal = named;
            } catch (const std::exception&) {
            }
        }
        if (!named) keys.insert(kSealField);
        if (!storedBroken_) engine::Trace::Event("tamper_found", {{"key", kSealField}, {"where", "store"}});
        storedBroken_ = true;
    }
    if (keys.empty()) return v;
    v.intervene = true;
    v.changedKeys.assign(keys.begin(), keys.end());
    std::vector<std::string> reported;
    for (const auto& k : v.changedKeys)
        if (std::find(keysToReport.begin(), keysToReport.end(), k) != keysToReport.end())
            reported.push_back(k);
    std::string initials = bundleInitials;
    std::transform(initials.begin(), initials.end(), initials.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!reported.empty()) v.reportEvent = initials + "_Guardian_Detected_" + Join(reported, "_");
    return v;
}

DocValue AntiTamperGuard::Intervention(const DocValue& stored, const Verdict& v) {
    DocValue out = stored;
    if (v.restoreLocal && CloudSaveSystem::cloudSaveData) {
        DocValue local = CloudSaveSystem::cloudSaveData->ToDictionary();
        for (auto it = local.begin(); it != local.end(); ++it)
            if (it.key() != "CurrentUserVersion") out[it.key()] = it.value();
    }
    out["GuardianDetected"] = true;
    return Sealed(std::move(out), engine::Application::persistentDataPath());
}

void AntiTamperGuard::InterventionCommitted() {
    suspected_.clear();
    storedBroken_ = false;
}

// --- the published record -------------------------------------------------------------------------

void AntiTamperGuard::RecordPublished(const CloudSaveData* record) {
    std::vector<uint64_t> d = record ? Digests(*record) : std::vector<uint64_t>{};
    Published& p = published();
    std::lock_guard lock(p.m);
    p.record = record;
    p.digests = std::move(d);
}

std::vector<std::string> AntiTamperGuard::RecordChanges(const CloudSaveData* record) {
    Published& p = published();
    std::vector<uint64_t> want;
    {
        std::lock_guard lock(p.m);
        want = p.digests;
    }
    std::vector<std::string> changed;
    if (!record || want.empty()) return changed; // nothing published yet: nothing to compare
    auto inputs = FieldInputs(*record);
    for (size_t i = 0; i < inputs.size() && i < want.size(); ++i)
        if (SipHash(ProcessKey(), inputs[i].second) != want[i]) changed.push_back(inputs[i].first);
    return changed;
}

bool AntiTamperGuard::RecordIntact(const CloudSaveData* record) {
    return RecordChanges(record).empty();
}

// --- the stored document's seal -------------------------------------------------------------------

namespace {
// Every watched value is read the same from a stored document and from a composed one (only the
// version stamp, which is not watched, differs), so any record read from the fields will do.
std::string SealOf(const CloudSaveData& r, const std::string& dataPath) {
    const Key128 key = DeviceKey(dataPath);
    std::string all;
    for (auto& [name, input] : FieldInputs(r))
        PutText(all, input);
    return "v1:" + KeyId(key) + ":" + Hex(SipHash(key, all));
}
} // namespace

std::string AntiTamperGuard::SealFor(const DocValue& fields, const std::string& dataPath) {
    CloudSaveData r;
    DocumentRules::ReadRecord(fields, DocumentRules::RecordSource::StoredDocument, r);
    return SealOf(r, dataPath);
}

DocValue AntiTamperGuard::Sealed(DocValue fields, const std::string& dataPath) {
    try {
        fields[kSealField] = SealFor(fields, dataPath);
    } catch (const std::exception&) {
        // Not a record: whoever writes it will refuse it for that reason.
    }
    return fields;
}

DocValue AntiTamperGuard::Sealed(DocValue fields, const CloudSaveData& record, const std::string& dataPath) {
    fields[kSealField] = SealOf(record, dataPath);
    return fields;
}

AntiTamperGuard::SealState AntiTamperGuard::CheckSeal(const DocValue& fields, const std::string& dataPath,
                                                      const CloudSaveData* record) {
    auto it = fields.find(kSealField);
    if (it == fields.end() || !it->is_string()) return SealState::Missing;
    const std::string seal = it->get<std::string>();
    std::string want;
    try {
        want = record ? SealOf(*record, dataPath) : SealFor(fields, dataPath);
    } catch (const std::exception&) {
        return SealState::Missing; // not a record at all: the transaction fails on that by itself
    }
    if (seal == want) return SealState::Valid;
    // "v1:" + 16 hex key id + ":" + 16 hex digest
    if (seal.size() != want.size() || seal.compare(0, 20, want, 0, 20) != 0) return SealState::OtherKey;
    return SealState::Broken;
}

// --- the penalty -------------------------------------------------------------------------------------

bool AntiTamperGuard::PenaltyDue() {
    const auto& r = CloudSaveSystem::cloudSaveData;
    return instance && instance->enabled && r && r->GuardianDetected;
}

bool AntiTamperGuard::PlayPenaltyAtGameOver() {
    if (!PenaltyDue()) return false;
    AdManager* ads = AdManager::Instance();
    if (!ads) return false;
    engine::Trace::Event("tamper_penalty", {});
    ads->PlayRewardedAd(AdManager::CallerName(AdManager::Callers::Penalty));
    return true;
}
