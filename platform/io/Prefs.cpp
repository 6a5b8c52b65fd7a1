/*
 * Holds settings as a JSON object in memory, backed by one file. Reads and changes go through
 * EnsureLoaded, which loads the file once; the setters check their input and hand it to Put, which
 * skips unchanged values and otherwise has Save rewrite the whole file. Loading is lazy even from
 * const getters, which is why the loaded state is mutable. If a bad file cannot be moved out of
 * the way, writable_ goes off and Save refuses from then on.
 */
#include "platform/io/Prefs.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/base/Current.h"
#include "platform/base/Log.h"
#include "platform/io/AtomicFile.h"

namespace engine {

namespace {
using nlohmann::json;

// nlohmann refuses to write text that is not UTF-8; finding out at Set time keeps the file whole.
bool Storable(const std::string& text) {
    // The dumped text is thrown away; what counts is whether dump throws on a bad byte sequence.
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// 0.1f is stored as 0.1, not 0.10000000149011612: the shortest text that reads back as the same float.
double ShortestDouble(float value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    double d = 0;
    // The cast back to float proves that the trip through text and double lost nothing. If it did,
    // the plainly widened value is returned, which converts back exactly.
    if (ec == std::errc() && std::from_chars(buf, end, d).ec == std::errc() && static_cast<float>(d) == value)
        return d;
    return value;
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "prefs.json" gives ".", "/prefs.json" gives "/" and "/a/b/prefs.json" gives "/a/b".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
} // namespace

Prefs::Prefs(std::string filePath) : path_(std::move(filePath)) {}
Prefs::~Prefs() = default;

Prefs& Prefs::Current() {
    return engine::Current<Prefs>::Get();
}

void Prefs::EnsureLoaded() const {
    if (!loaded_) Load();
}

void Prefs::Load() const {
    // Set before the read, so a missing or damaged file is not read again at each access.
    loaded_ = true;
    values_ = json::object();
    std::string text, error;
    switch (AtomicFile::Read(path_, text, &error)) {
    // No file yet is a normal start: nothing is logged and saving stays on.
    case AtomicFile::ReadStatus::Missing:
        return;
    case AtomicFile::ReadStatus::Failed:
        Log::Error("prefs: " + error + "; starting with empty prefs");
        MoveAside();
        return;
    case AtomicFile::ReadStatus::Ok:
        break;
    }
    std::string reason;
    try {
        json parsed = json::parse(text);
        // Text such as [1, 2] is valid JSON but has no keys to look up, so it is handled as
        // damage.
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
        reason = std::string("holds a JSON ") + parsed.type_name() + ", not an object";
    } catch (const json::exception& ex) {
        reason = ex.what();
    }
    Log::Error("prefs: " + path_ + " is damaged (" + reason + "); starting with empty prefs");
    MoveAside();
}

void Prefs::MoveAside() const {
    std::string error;
    const std::string target = AtomicFile::MoveAside(path_, &error);
    // An empty target means the move failed and the bad file is still at path_.
    if (!target.empty()) {
        Log::Error("prefs: the damaged file was moved to " + target);
        return;
    }
    writable_ = false;
    Log::Error("prefs: " + error + "; changes will not be saved this run");
}

std::string Prefs::GetString(const std::string& key, const std::string& defaultValue) const {
    EnsureLoaded();
    auto it = values_.find(key);
    return it != values_.end() && it->is_string() ? it->get<std::string>() : defaultValue;
}

int Prefs::GetInt(const std::string& key, int defaultValue) const {
    EnsureLoaded();
    auto it = values_.find(key);
    if (it == values_.end()) return defaultValue;
    // Must come before the signed test, because is_number_integer is true for unsigned numbers
    // too. A stored 3000000000 is above 2147483647 and gives the default instead of wrapping to a
    // negative int.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        return v <= uint64_t(std::numeric_limits<int>::max()) ? static_cast<int>(v) : defaultValue;
    }
    if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()
                   ? static_cast<int>(v)
                   : defaultValue;
    }
    return defaultValue;
}

float Prefs::GetFloat(const std::string& key, float defaultValue) const {
    EnsureLoaded();
    auto it = values_.find(key);
    // SetFloat's 0.1 is read as a double and narrowed to 0.1f again, the float that was set.
    return it != values_.end() && it->is_number() ? static_cast<float>(it->get<double>()) : defaultValue;
}

bool Prefs::HasKey(const std::string& key) const {
    EnsureLoaded();
    return values_.contains(key);
}

void Prefs::Put(const std::string& key, json value) {
    EnsureLoaded();
    auto it = values_.find(key);
    // The type is compared as well because JSON 1 and 1.0 compare equal. Without it, SetFloat of 1
    // over a stored int 1 would be dropped and the value would stay an int.
    if (it != values_.end() && *it == value && it->type() == value.type()) return; // nothing to write
    values_[key] = std::move(value);
    Save();
}

void Prefs::SetString(const std::string& key, const std::string& value) {
    // The key is checked too, since it is written to the same file and a bad one would make dump
    // throw inside Save.
    if (!Storable(key) || !Storable(value)) {
        Log::Error("prefs: key or value of '" + key + "' is not UTF-8 text; not stored");
        return;
    }
    Put(key, value);
}

void Prefs::SetInt(const std::string& key, int value) {
    if (!Storable(key)) {
        Log::Error("prefs: key '" + key + "' is not UTF-8 text; not stored");
        return;
    }
    Put(key, value);
}

void Prefs::SetFloat(const std::string& key, float value) {
    if (!Storable(key)) {
        Log::Error("prefs: key '" + key + "' is not UTF-8 text; not stored");
        return;
    }
    // JSON has no form for NaN or infinity; nlohmann writes them as null, which GetFloat would
    // then treat as absent.
    if (!std::isfinite(value)) {
        Log::Error("prefs: " + key + " = " + std::to_string(value) + " is not a finite number; not stored");
        return;
    }
    Put(key, ShortestDouble(value));
}

void Prefs::DeleteKey(const std::string& key) {
    EnsureLoaded();
    // erase returns how many entries it removed, so deleting an unknown key does not rewrite the
    // file.
    if (values_.erase(key) > 0) Save();
}

void Prefs::DeleteAll() {
    EnsureLoaded();
    if (values_.empty()) return;
    values_ = json::object();
    Save();
}

bool Prefs::Save() {
    // Needed when Save is the first call: otherwise the empty starting object would replace the
    // settings on disk.
    EnsureLoaded();
    if (!writable_) {
        Log::Error("prefs: not saved: " + path_ + " could not be moved aside");
        return false;
    }
    std::string error;
    // The directory has to exist before the write. The || stops at the first failure, so error
    // describes the step that failed.
    if (!AtomicFile::CreateDirectories(DirectoryOf(path_), 0700, &error) ||
        !AtomicFile::Write(path_, values_.dump(2) + "\n", &error)) {
        Log::Error("prefs: cannot save: " + error);
        return false;
    }
    return true;
}

} // namespace engine
