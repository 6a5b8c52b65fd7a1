#include "backend/DocumentRules.h"

#include <cstdint>
#include <limits>

using engine::DocValue;

namespace {
enum class Kind { Int32, Float, Bool, Text, IntList, BoolList };

const char* KindName(Kind k) {
    switch (k) {
    case Kind::Int32:
        return "a whole number within the 32-bit range";
    case Kind::Float:
        return "a number";
    case Kind::Bool:
        return "true or false";
    case Kind::Text:
        return "a text";
    case Kind::IntList:
        return "a list of whole numbers within the 32-bit range";
    case Kind::BoolList:
        return "a list of true/false values";
    }
    return "?";
}

bool IsInt32(const DocValue& v) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned())
        return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    const int64_t i = v.get<int64_t>();
    return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
}

bool Matches(Kind k, const DocValue& v) {
    switch (k) {
    case Kind::Int32:
        return IsInt32(v);
    case Kind::Float:
        return v.is_number();
    case Kind::Bool:
        return v.is_boolean();
    case Kind::Text:
        return v.is_string();
    case Kind::IntList:
        if (!v.is_array()) return false;
        for (auto& e : v)
            if (!IsInt32(e)) return false;
        return true;
    case Kind::BoolList:
        if (!v.is_array()) return false;
        for (auto& e : v)
            if (!e.is_boolean()) return false;
        return true;
    }
    return false;
}

struct Rule {
    const char* key;
    Kind kind;
    bool required;
};

bool Check(const DocValue& doc, std::initializer_list<Rule> rules, std::string* problem) {
    auto fail = [&](const std::string& p) {
        if (problem) *problem = p;
        return false;
    };
    if (!doc.is_object()) return fail("the document must be a JSON object");
    for (const Rule& r : rules) {
        auto it = doc.find(r.key);
        if (it == doc.end()) {
            if (r.required) return fail(std::string("missing key \"") + r.key + "\"");
            continue;
        }
        if (!Matches(r.kind, *it))
            return fail(std::string("\"") + r.key + "\" must be " + KindName(r.kind) + ", got " + it->dump());
    }
    return true;
}
} // namespace

bool DocumentRules::ValidConfig(const DocValue& doc, std::string* problem) {
    return Check(doc,
                 {{"InterFreq", Kind::Int32, true},
                  {"WithoutEnemiesFreq", Kind::Int32, true},
                  {"UnsecureEvent", Kind::Int32, true},
                  {"EventLevelCap", Kind::Int32, true},
                  {"LengthLevelMultiplier", Kind::Float, true},
                  {"SizeLevelMultiplier", Kind::Float, true},
                  {"TamperGuardEnabled", Kind::Bool, true},
                  {"Required_Minimal_Game_Version", Kind::Int32, true},
                  {"TotalCurrency", Kind::Int32, true},
                  {"LengthLevel", Kind::Int32, true},
                  {"SizeLevel", Kind::Int32, true},
                  {"RvCount", Kind::Int32, true},
                  {"GuardianDetected", Kind::Bool, true},
                  {"Event", Kind::IntList, true},
                  {"ClickId", Kind::Text, false},
                  {"AdvertisementId", Kind::Text, false},
                  {"AdNetwork", Kind::Text, false}},
                 problem);
}

bool DocumentRules::ValidPlayer(const DocValue& doc, std::string* problem) {
    if (!Check(doc,
               {{"TotalCurrency", Kind::Int32, true},
                {"LengthLevel", Kind::Int32, true},
                {"SizeLevel", Kind::Int32, true},
                {"RvCount", Kind::Int32, true},
                {"GuardianDetected", Kind::Bool, true},
                {"ClickId", Kind::Text, false},
                {"AdvertisementId", Kind::Text, false},
                {"AdNetwork", Kind::Text, false},
                {"Event", Kind::IntList, true},
                {"IsEventOnce", Kind::BoolList, true},
                {"CurrentUserVersion", Kind::Int32, false}},
               problem))
        return false;
    if (doc["Event"].size() != doc["IsEventOnce"].size()) {
        if (problem) *problem = "\"IsEventOnce\" must have as many entries as \"Event\"";
        return false;
    }
    return true;
}
