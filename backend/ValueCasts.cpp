/*
 * Most conversions return a value that already has the wanted type directly; otherwise they dump
 * it as JSON text and parse that strictly, and a refusal throws, so no partial result comes back.
 * Strings keep their quotes in that text, which makes ToInt, ToBool and ToFloat refuse "5" or
 * "true". ToIntArray is more lenient with its elements than ToInt: ParseNumericInt unwraps quotes
 * and accepts 100.0.
 */
#include "backend/ValueCasts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

using engine::DocValue;

namespace {
int32_t ParseInt(const std::string& t, const std::string& what) {
    bool ok = !t.empty();
    // Digits with an optional leading minus pass; a lone "-", "+5" and "5.0" do not.
    for (size_t i = 0; i < t.size() && ok; ++i)
        ok = std::isdigit(static_cast<unsigned char>(t[i])) || (i == 0 && t[i] == '-' && t.size() > 1);
    if (!ok) throw std::invalid_argument("'" + what + "' is not a whole number");
    long long v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // 99999999999 fits the 64-bit value but not the result, and a number too long for 64 bits
    // already fails in from_chars; both are range errors.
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
        // Splitting at commas can cut a string in two: "1,2" arrives as the pieces "1 and 2", and
        // the first does not parse. With exceptions off that gives a value that is not a string,
        // which the next line refuses.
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
    // A range error is let through here so that 1e999 is reported as out of range, not as
    // malformed.
    if (res.ptr != t.data() + t.size() ||
        (res.ec != std::errc() && res.ec != std::errc::result_out_of_range) || std::isnan(v))
        throw std::invalid_argument("'" + piece + "' is not a whole number");
    // This must come before the cast, since converting a double outside the int32_t range is
    // undefined.
    if (res.ec == std::errc::result_out_of_range || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("'" + piece + "' is outside the 32-bit range");
    if (v != std::trunc(v)) throw std::invalid_argument("'" + piece + "' is not a whole number");
    return static_cast<int32_t>(v);
}

bool ParseBool(const std::string& t, const std::string& what) {
    std::string l = t;
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (l == "true") return true;
    if (l == "false") return false;
    throw std::invalid_argument("'" + what + "' is not a boolean");
}

// The array's JSON text, brackets trimmed and split at each comma.
std::vector<std::string> ArrayPieces(const DocValue& obj) {
    std::string t = obj.dump();
    // Trims all outer brackets, so [[1,2]] gives 1 and 2, while [[1,2],[3]] leaves "2]", which the
    // parsers refuse. An empty array is nothing but brackets and gives no pieces; a bare 5 gives
    // one.
    size_t b = t.find_first_not_of("[]"), e = t.find_last_not_of("[]");
    std::vector<std::string> pieces;
    if (b == std::string::npos) return pieces;
    t = t.substr(b, e - b + 1);
    size_t start = 0;
    for (;;) {
        size_t comma = t.find(',', start);
        // For the last piece comma is npos, and substr cuts the huge length off at the end of the
        // text.
        pieces.push_back(t.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// A value already held as a whole number in range reads as itself: its text is its digits. Anything
// else goes the long way, which also words the refusal.
bool Whole(const DocValue& v, int32_t& out) {
    // Unsigned comes first: a value above the signed 64-bit range would turn negative if read as
    // int64_t.
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        out = static_cast<int32_t>(u);
        return true;
    }
    if (!v.is_number_integer()) return false;
    const int64_t i = v.get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(i);
    return true;
}

} // namespace

int32_t ValueCasts::ToInt(const DocValue& obj) {
    int32_t v = 0;
    if (Whole(obj, v)) return v;
    const std::string t = obj.dump();
    return ParseInt(t, t);
}

bool ValueCasts::ToBool(const DocValue& obj) {
    if (obj.is_boolean()) return obj.get<bool>();
    const std::string t = obj.dump();
    return ParseBool(t, t);
}

float ValueCasts::ToFloat(const DocValue& obj) {
    const std::string t = obj.dump();
    float v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ptr != t.data() + t.size() || (res.ec != std::errc() && res.ec != std::errc::result_out_of_range))
        throw std::invalid_argument("'" + t + "' is not a number");
    if (res.ec == std::errc::result_out_of_range || !std::isfinite(v))
        throw std::out_of_range("'" + t + "' is outside the range of a 32-bit float");
    return v;
}

std::string ValueCasts::ToString(const DocValue& obj) {
    return obj.is_string() ? obj.get<std::string>() : obj.dump();
}

std::vector<int32_t> ValueCasts::ToIntArray(const DocValue& obj) {
    std::vector<int32_t> out;
    if (obj.is_array()) {
        out.reserve(obj.size());
        int32_t v = 0;
        for (const auto& e : obj) {
            if (!Whole(e, v)) break;
            out.push_back(v);
        }
        // One element of another kind sends the whole array through its text: [10, "20", 30.0]
        // stops after 10, is cleared so that 10 is not added twice, and comes out as 10, 20, 30.
        if (out.size() == obj.size()) return out;
        out.clear();
    }
    for (auto& p : ArrayPieces(obj))
        out.push_back(ParseNumericInt(p));
    return out;
}

std::vector<bool> ValueCasts::ToBoolArray(const DocValue& obj) {
    std::vector<bool> out;
    // An empty array passes this test and gives an empty result. In a mixed one such as [true,
    // "false"] the quoted piece is refused.
    if (obj.is_array() &&
        std::all_of(obj.begin(), obj.end(), [](const DocValue& e) { return e.is_boolean(); })) {
        for (const auto& e : obj)
            out.push_back(e.get<bool>());
        return out;
    }
    for (auto& p : ArrayPieces(obj))
        out.push_back(ParseBool(p, p));
    return out;
}
