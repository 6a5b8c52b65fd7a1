/*
 * Reads loosely typed JSON documents into a player record or the game's settings, and refuses the
 * first bad field with an exception that names it. ReadRecord and ReadSettings do the reading
 * through shared helpers that find, convert and range-check a value. The two Valid functions run
 * those same readers on throwaway objects and turn an exception into false plus its text, so a
 * document is valid exactly when its reader accepts it.
 */
#include "backend/DocumentRules.h"

#include <functional>
#include <stdexcept>

#include "backend/CloudSaveData.h"
#include "backend/ValueCasts.h"

using engine::DocValue;

namespace {
const char* const kWhole = "a whole number within the 32-bit range";
const char* const kFloat = "a number within the range of a 32-bit float";
const char* const kBool = "true or false";
const char* const kWholeList = "a list of whole numbers within the 32-bit range";
const char* const kBoolList = "a list of true/false values";

[[noreturn]] void Refuse(const std::string& problem) {
    throw std::invalid_argument(problem);
}

// An operator's value quoted in a message, cut short so a huge one cannot flood the terminal.
std::string Shown(const DocValue& v) {
    std::string t = v.dump();
    // 57 bytes and three dots: a dump of 80 bytes comes out as 60, while one of exactly 60 stays
    // whole.
    if (t.size() > 60) t = t.substr(0, 57) + "...";
    return t;
}

// Returns a reference into the document, so the document must outlive it. A key that is present
// with a null value counts as found and is left to the conversion to judge.
const DocValue& Required(const DocValue& doc, const char* key) {
    auto it = doc.find(key);
    if (it == doc.end()) Refuse(std::string("missing key \"") + key + "\"");
    return *it;
}

// Runs one of the game's conversions on a field and names the field when it refuses.
template <class T>
T Convert(const DocValue& v, const char* key, const char* kind, T (*cast)(const DocValue&)) {
    try {
        return cast(v);
    } catch (const std::exception& ex) {
        // Whatever standard exception the cast throws, std::out_of_range included, leaves here as
        // std::invalid_argument, with the cast's own message kept in brackets.
        Refuse(std::string("\"") + key + "\" must be " + kind + ", got " + Shown(v) + " (" + ex.what() + ")");
    }
}

// The lists are read element by element by the game: a list inside a list is not a threshold.
const DocValue& List(const DocValue& doc, const char* key, const char* kind) {
    const DocValue& v = Required(doc, key);
    if (!v.is_array()) Refuse(std::string("\"") + key + "\" must be " + kind + ", got " + Shown(v));
    // Only nesting is checked here; the element types are left to the cast. [10, [20]] is refused
    // naming [20], and an empty list passes.
    for (const auto& e : v)
        if (e.is_structured())
            Refuse(std::string("\"") + key + "\" must be " + kind + ", got the element " + Shown(e));
    return v;
}

std::string OptionalText(const DocValue& doc, const char* key) {
    // Only an absent key gives the empty string; a value that is present, even null, goes through
    // the conversion.
    auto it = doc.find(key);
    return it == doc.end() ? std::string() : ValueCasts::ToString(*it);
}

int32_t AtLeast(int32_t v, int32_t least, const char* key) {
    if (v < least)
        Refuse(std::string("\"") + key + "\" must be at least " + std::to_string(least) + ", got " +
               std::to_string(v));
    return v;
}

float Positive(float v, const char* key) {
    // Written as a negated comparison so that NaN is refused too; v <= 0 would let it through.
    if (!(v > 0)) Refuse(std::string("\"") + key + "\" must be above 0, got " + DocValue(v).dump());
    return v;
}

// Turns a throwing check into a yes or no. The problem pointer may be null, and its string is left
// untouched when the check passes.
bool Explain(const std::function<void()>& check, std::string* problem) {
    try {
        check();
        return true;
    } catch (const std::invalid_argument& ex) {
        if (problem) *problem = ex.what();
    } catch (const std::exception& ex) { // the running version, say: still a reason, not a crash
        if (problem) *problem = ex.what();
    }
    return false;
}
} // namespace

// Fields are written to r as they are read, so after an exception r is partly filled and must not
// be used.
void DocumentRules::ReadRecord(const DocValue& doc, RecordSource source, CloudSaveData& r) {
    if (!doc.is_object()) Refuse("the document must be a JSON object");
    r.TotalCurrency = Convert(Required(doc, "TotalCurrency"), "TotalCurrency", kWhole, ValueCasts::ToInt);
    r.LengthLevel = Convert(Required(doc, "LengthLevel"), "LengthLevel", kWhole, ValueCasts::ToInt);
    r.SizeLevel = Convert(Required(doc, "SizeLevel"), "SizeLevel", kWhole, ValueCasts::ToInt);
    r.RvCount = Convert(Required(doc, "RvCount"), "RvCount", kWhole, ValueCasts::ToInt);
    r.GuardianDetected =
        Convert(Required(doc, "GuardianDetected"), "GuardianDetected", kBool, ValueCasts::ToBool);
    r.ClickId = OptionalText(doc, "ClickId");
    r.AdvertisementId = OptionalText(doc, "AdvertisementId");
    r.AdNetwork = OptionalText(doc, "AdNetwork");
    r.Event = Convert(List(doc, "Event", kWholeList), "Event", kWholeList, ValueCasts::ToIntArray);
    if (source == RecordSource::NewPlayer) {
        // A new player has reached nothing yet, so the flags are made rather than read: three
        // thresholds give three false entries, and an "IsEventOnce" in the document is ignored.
        r.IsEventOnce.assign(r.Event.size(), false);
    } else {
        // Flags pair with thresholds by position. Two flags for three thresholds are refused
        // below; four are accepted and the extra one is kept.
        r.IsEventOnce =
            Convert(List(doc, "IsEventOnce", kBoolList), "IsEventOnce", kBoolList, ValueCasts::ToBoolArray);
        // A threshold without its flag fails every transaction that reaches it.
        if (r.IsEventOnce.size() < r.Event.size())
            Refuse("\"IsEventOnce\" must have as many entries as \"Event\": it has " +
                   std::to_string(r.IsEventOnce.size()) + " for " + std::to_string(r.Event.size()) +
                   " thresholds");
    }
    // The document's version counts only for a Dictionary source that has the key. In the other
    // cases the record is stamped with the running version, and a malformed version in a stored
    // document goes unnoticed.
    auto version = doc.find("CurrentUserVersion");
    if (source == RecordSource::Dictionary && version != doc.end())
        r.SetCurrentUserVersion(Convert(*version, "CurrentUserVersion", kWhole, ValueCasts::ToInt));
    else
        r.SetCurrentUserVersion(CloudSaveData::RunningVersion());
}

ConfigSettings DocumentRules::ReadSettings(const DocValue& doc) {
    if (!doc.is_object()) Refuse("the document must be a JSON object");
    auto whole = [&](const char* key) { return Convert(Required(doc, key), key, kWhole, ValueCasts::ToInt); };
    auto number = [&](const char* key) {
        return Convert(Required(doc, key), key, kFloat, ValueCasts::ToFloat);
    };
    // Read in the order the game applies them, so the first problem named is the one it meets.
    ConfigSettings s;
    // 1 is the smallest frequency accepted, so 0 and negative values are refused. The plain whole
    // numbers below have no such floor: any 32-bit value passes.
    s.InterFreq = AtLeast(whole("InterFreq"), 1, "InterFreq");
    s.WithoutEnemiesFreq = AtLeast(whole("WithoutEnemiesFreq"), 1, "WithoutEnemiesFreq");
    s.UnsecureEvent = whole("UnsecureEvent");
    s.EventLevelCap = whole("EventLevelCap");
    s.LengthLevelMultiplier = Positive(number("LengthLevelMultiplier"), "LengthLevelMultiplier");
    s.SizeLevelMultiplier = Positive(number("SizeLevelMultiplier"), "SizeLevelMultiplier");
    s.TamperGuardEnabled =
        Convert(Required(doc, "TamperGuardEnabled"), "TamperGuardEnabled", kBool, ValueCasts::ToBool);
    s.Required_Minimal_Game_Version = whole("Required_Minimal_Game_Version");
    return s;
}

bool DocumentRules::ValidConfig(const DocValue& doc, std::string* problem) {
    return Explain(
        [&] {
            // The settings are dropped, as only the absence of an exception matters here. The same
            // document must also hold the starting values of a new player's record, which the
            // second read checks without asking for "IsEventOnce".
            ReadSettings(doc);
            CloudSaveData starting;
            ReadRecord(doc, RecordSource::NewPlayer, starting);
        },
        problem);
}

bool DocumentRules::ValidPlayer(const DocValue& doc, std::string* problem) {
    return Explain(
        [&] {
            CloudSaveData record;
            // Read as a stored document, so unlike in ValidConfig the "IsEventOnce" list is
            // required and must cover every threshold.
            ReadRecord(doc, RecordSource::StoredDocument, record);
        },
        problem);
}
