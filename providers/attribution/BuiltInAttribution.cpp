/*
 * Plays the part of an attribution service on the device itself: the outcome comes from the
 * settings, and records go to the backend's event log instead of a server. Events, impressions and
 * attribution answers all pass through Keep, which stamps them with user, time and API key and
 * reports failure when there is no log. Initialize sets the moment from which the attribution
 * delay is counted, so it has to run before answers are asked for. The advertising id is read from
 * a file or created on first use, then held in memory, and a stored consent string decides whether
 * it is given out.
 */
#include "providers/attribution/BuiltInAttribution.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/io/AtomicFile.h"
#include "platform/io/Prefs.h"
#include "platform/sdk/AdSdk.h"
#include "platform/sdk/BackendSdk.h"
#include "providers/consent/TcString.h"

namespace engine {

namespace {
// The name under which the IAB Transparency and Consent Framework has consent tools store their
// encoded string.
constexpr const char* kTcStringKey = "IABTCF_TCString";

// "2024-05-01T12:34:56.789Z"
std::string NowIso8601() {
    // The time is in UTC, as the closing Z says. Milliseconds are cut off, not rounded: 789999999
    // nanoseconds give .789.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}

// A random (version 4) UUID in lower case.
std::string NewId() {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    const uint64_t hi = gen(), lo = gen();
    unsigned char b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(hi >> (8 * i));
        b[8 + i] = static_cast<unsigned char>(lo >> (8 * i));
    }
    // These two bytes carry the fixed bits of a version 4 UUID. The high half of the first becomes
    // 4, so 0xa7 turns into 0x47; the top two bits of the second become 10, so 0xff turns into
    // 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// Checks only the shape that NewId writes: 36 characters, dashes in four places, lower-case
// hexadecimal elsewhere. Upper-case digits are refused.
bool IsId(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = s[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Empty when there is no engine, no backend or no current user, so a record can be kept before
// anyone has signed in.
std::string UserId() {
    if (!Engine::HasCurrent() || !Engine::Current().backend()) return "";
    const auto user = Engine::Current().backend()->currentUser();
    return user ? user->userId : "";
}
} // namespace

AttributionSdk::Provider BuiltInAttribution::MakeProvider(BuiltInAttributionDef def) {
    // The negated comparison catches NaN and the second test infinity. A bad delay throws here,
    // when the provider is made, not later when it is called.
    if (!(def.delay >= 0) || !std::isfinite(def.delay))
        throw std::invalid_argument("attribution: the delay must be a number of seconds, 0 or more");
    return [def](const std::string& apiKey) { return std::make_unique<BuiltInAttribution>(apiKey, def); };
}

BuiltInAttribution::BuiltInAttribution(std::string apiKey, BuiltInAttributionDef def)
    : AttributionSdk(std::move(apiKey)), def_(std::move(def)) {}

// Without an engine time stands still at 0, so a delay above 0 then keeps the status at "pending".
double BuiltInAttribution::Now() const {
    return Engine::HasCurrent() ? Engine::Current().clock().realtime() : 0;
}

void BuiltInAttribution::Initialize() {
    startedAt_ = Now();
    Trace::Event("attribution_init", {{"organic", def_.adNetwork.empty()}});
}

void BuiltInAttribution::Connect() {
    ++connects_;
    Trace::Event("attribution_connect", {{"count", connects_}});
}

// The data must be a JSON object or null, as fields are added to it by name. It is taken by value,
// so the caller's copy stays unstamped.
bool BuiltInAttribution::Keep(const char* stream, nlohmann::json data) {
    BackendSdk* backend = Engine::HasCurrent() ? Engine::Current().backend() : nullptr;
    EventLog* log = backend ? backend->eventLog() : nullptr;
    if (!log) {
        Log::Error(std::string("attribution: the backend keeps no event log; nothing is kept for ") + stream);
        return false;
    }
    data["user"] = UserId();
    data["time"] = NowIso8601();
    data["apiKey"] = apiKey();
    log->Append(stream, data);
    return true;
}

bool BuiltInAttribution::SendEvent(const std::string& name) {
    if (name.empty()) throw std::invalid_argument("attribution: an event needs a name");
    // The trace follows only a record that was really kept, and the caller learns of a failure
    // from the result.
    if (!Keep(kEventStream, {{"name", name}})) return false;
    Trace::Event("attribution_event", {{"name", name}, {"user", UserId()}});
    return true;
}

void BuiltInAttribution::ReceiveImpression(const ImpressionData& data) {
    // Parsing is asked not to throw; bad text comes back as a discarded value and is then stored
    // as a plain string.
    nlohmann::json impression = nlohmann::json::parse(data.allData, nullptr, false);
    if (impression.is_discarded()) impression = data.allData; // kept as it came
    if (Keep(kImpressionStream, {{"impression", impression}}))
        Trace::Event("attribution_impression", {{"impression", impression}});
}

// Settles on one id per process: the one in memory, else the one in the file, else a new one that
// is written out. The folder in the settings takes precedence over the engine's data path.
std::string BuiltInAttribution::InstallId() {
    if (!installId_.empty()) return installId_;
    const std::string dir = !def_.dataPath.empty() ? def_.dataPath
                            : Engine::HasCurrent() ? Engine::Current().dataPath()
                                                   : "";
    const std::string path = dir + "/" + kIdFile;
    std::string text, error;
    const auto status = AtomicFile::Read(path, text, &error, 4096);
    if (status == AtomicFile::ReadStatus::Ok) {
        const nlohmann::json kept = nlohmann::json::parse(text, nullptr, false);
        // Each test protects the next: the field is looked up only in an object and read as text
        // only if it is a string.
        if (kept.is_object() && kept.contains("advertisingId") && kept["advertisingId"].is_string() &&
            IsId(kept["advertisingId"].get<std::string>()))
            return installId_ = kept["advertisingId"].get<std::string>();
    }
    // Getting here after a successful read means the contents were not accepted. A file that is
    // simply absent gives no warning.
    if (status == AtomicFile::ReadStatus::Ok) {
        // Not ours to trust; kept aside rather than overwritten.
        Log::Warning("attribution: " + path + " holds no advertising id; it is moved aside");
        AtomicFile::MoveAside(path);
    } else if (status == AtomicFile::ReadStatus::Failed) {
        Log::Warning("attribution: cannot read " + path + " (" + error + "); a new advertising id is made");
    }
    // Held in memory before the write is tried, so the id stays the same for this process even if
    // the disk refuses it.
    installId_ = NewId();
    if (!AtomicFile::CreateDirectories(dir, 0700, &error) ||
        !AtomicFile::Write(path, nlohmann::json{{"advertisingId", installId_}}.dump() + "\n", &error))
        Log::Warning("attribution: the advertising id could not be kept in " + path + " (" + error +
                     "); it holds for this process only");
    return installId_;
}

// The install id is fetched whatever the consent says, so refusing hides it without replacing it,
// and the same id returns once consent is given. With no consent string stored, the id is given
// out.
std::string BuiltInAttribution::AdvertisingId() {
    const std::string id = InstallId();
    if (!Engine::HasCurrent()) return id;
    Prefs& prefs = Engine::Current().prefs();
    if (!prefs.HasKey(kTcStringKey)) return id;
    const auto tc = TcString::Decode(prefs.GetString(kTcStringKey));
    // A string that cannot be read grants nothing.
    if (!tc || !tc->purposesConsent[0]) return kZeroId;
    return id;
}

// An empty ad network means organic at once, whatever the delay. Otherwise, with a delay of 2, a
// call 1.5 seconds after Initialize gets "pending" and one at 2 gets "attributed".
AttributionData BuiltInAttribution::CurrentData() {
    AttributionData d;
    d["advertising_id"] = AdvertisingId();
    if (!def_.clickId.empty()) d["click_id"] = def_.clickId;
    if (def_.adNetwork.empty()) {
        d["status"] = "organic";
    } else if (Now() - startedAt_ >= def_.delay) {
        d["ad_network"] = def_.adNetwork;
        d["status"] = "attributed";
    } else {
        d["status"] = "pending";
    }
    return d;
}

void BuiltInAttribution::GetAttributionData(std::function<void(const AttributionData*)> receiver) {
    if (!receiver) return;
    AttributionData data = CurrentData();
    // Kept when it changes, not at every poll: an organic install asks for the rest of the process.
    if (!keptAny_ || data != lastKept_) {
        // Remembered only if it was kept, so a failed attempt is repeated at the next call. The
        // comparison covers the advertising id too, so a change of consent also makes a new
        // record.
        if (Keep(kDataStream, {{"data", data}})) {
            lastKept_ = data;
            keptAny_ = true;
        }
        Trace::Event("attribution_data", {{"status", data["status"]}}); // the id differs per install
    }
    // The answer is posted, not given during this call. The data lives inside the posted closure,
    // so a receiver that wants it later must copy it, not keep the pointer.
    Engine::Current().mainThread().Post(
        [receiver = std::move(receiver), data = std::move(data)] { receiver(&data); });
}

} // namespace engine
