/*
 * Packs a TcString into base64url text and unpacks it again by walking one fixed sequence of bit
 * fields. Encode appends the fields to a BitWriter and Decode takes them from a BitReader in the
 * same order. Nothing in the data marks where a field begins, so a field added, moved or resized
 * on one side must change identically on the other. Values that Encode cannot write leave as
 * std::invalid_argument, while text that cannot be read raises the internal DecodeFailure, which
 * Decode turns into nullopt and a message.
 */
#include "providers/consent/TcString.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace engine {

namespace {

// Indexed by a six-bit value, so its order must stay the inverse of SextetOf: 26 is 'a', 52 is '0'
// and 62 is '-'.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

class BitWriter {
public:
    void Put(const char* field, int64_t value, int width) {
        // Without this check the loop below would silently drop high bits; a 6-bit field takes 0
        // to 63. Widths of 63 and more skip the upper bound, because the shift would overflow
        // int64_t.
        if (value < 0 || (width < 63 && value >= (int64_t{1} << width)))
            throw std::invalid_argument(std::string("TC string: ") + field + " must fit " +
                                        std::to_string(width) + " bits, not " + std::to_string(value));
        for (int i = width - 1; i >= 0; --i)
            bits_.push_back((value >> i) & 1);
    }
    void PutBit(bool b) { bits_.push_back(b); }

    // Padded with zero bits to whole bytes, then six bits a character.
    std::string Base64Url() const {
        std::vector<bool> bits = bits_;
        // With no vendors and no restrictions the fields take 259 bits; padded to 264, they make
        // 44 characters.
        while (bits.size() % 8 != 0)
            bits.push_back(false);
        std::string out;
        for (size_t i = 0; i < bits.size(); i += 6) {
            int v = 0;
            // The last group may reach past the padded bits, since 8 is not a multiple of 6; the
            // absent ones count as zero.
            for (size_t j = i; j < i + 6; ++j)
                v = (v << 1) | (j < bits.size() && bits[j] ? 1 : 0);
            out.push_back(kAlphabet[v]);
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

// Thrown by the reading helpers and caught in Decode. It does not derive from std::exception, so a
// handler for that type would miss it.
struct DecodeFailure {
    std::string why;
};

class BitReader {
public:
    explicit BitReader(std::vector<bool> bits) : bits_(std::move(bits)) {}

    int64_t Get(const char* field, int width) {
        // The whole width is checked before a bit is consumed, so pos_ in the message is still the
        // first bit of the field that was cut short.
        if (pos_ + size_t(width) > bits_.size())
            throw DecodeFailure{std::string("truncated: the data ends inside ") + field + " (bit " +
                                std::to_string(pos_) + ", " + std::to_string(bits_.size()) + " bits in all)"};
        int64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 1) | (bits_[pos_++] ? 1 : 0);
        return v;
    }
    bool GetBit(const char* field) { return Get(field, 1) != 0; }

private:
    std::vector<bool> bits_;
    size_t pos_ = 0;
};

void PutLetters(BitWriter& w, const char* field, const std::string& letters) {
    // The size test comes first, so the indexing is reached only with two characters. Each letter
    // is stored as its distance from 'A': "EN" becomes 4 and 13.
    if (letters.size() != 2 || letters[0] < 'A' || letters[0] > 'Z' || letters[1] < 'A' || letters[1] > 'Z')
        throw std::invalid_argument(std::string("TC string: ") + field + " must be two letters A-Z, not '" +
                                    letters + "'");
    w.Put(field, letters[0] - 'A', 6);
    w.Put(field, letters[1] - 'A', 6);
}

std::string GetLetters(BitReader& r, const char* field) {
    std::string out;
    for (int i = 0; i < 2; ++i) {
        const int64_t v = r.Get(field, 6);
        // Six bits can hold values up to 63, but only 0 to 25 stand for letters.
        if (v > 25)
            throw DecodeFailure{std::string(field) + " has a letter outside A-Z (value " + std::to_string(v) +
                                ")"};
        out.push_back(char('A' + v));
    }
    return out;
}

template <size_t N> void PutBits(BitWriter& w, const std::bitset<N>& b) {
    // Index 0 goes first, so purpose 1 leads its field, whereas Put writes a number from its
    // highest bit down.
    for (size_t i = 0; i < N; ++i)
        w.PutBit(b[i]);
}

template <size_t N> std::bitset<N> GetBits(BitReader& r, const char* field) {
    std::bitset<N> b;
    for (size_t i = 0; i < N; ++i)
        b[i] = r.GetBit(field);
    return b;
}

// Runs of consecutive ids, in order.
std::vector<std::pair<int, int>> RunsOf(const std::set<int>& ids) {
    std::vector<std::pair<int, int>> runs;
    for (int id : ids) {
        // The set is sorted, so comparing with the end of the last run is enough: {1, 2, 3, 7}
        // gives 1-3 and 7-7. A lone id keeps equal ends, which PutRanges uses to leave out the
        // second number.
        if (!runs.empty() && runs.back().second + 1 == id)
            runs.back().second = id;
        else
            runs.push_back({id, id});
    }
    return runs;
}

void CheckIds(const std::set<int>& ids, const char* field) {
    if (ids.empty()) return;
    // In a sorted set the first and last ids bound all the others, so two comparisons cover it.
    if (*ids.begin() < 1 || *ids.rbegin() > TcString::kMaxVendorId)
        throw std::invalid_argument(std::string("TC string: ") + field + " holds vendor id " +
                                    std::to_string(*ids.begin() < 1 ? *ids.begin() : *ids.rbegin()) +
                                    "; ids run from 1 to 65535");
}

void PutRanges(BitWriter& w, const std::vector<std::pair<int, int>>& runs, const char* field) {
    // The count has 12 bits, so Put throws from 4096 runs on. PutVendorSection chooses the bit
    // field before that happens; a publisher restriction has no other form to fall back on.
    w.Put(field, int64_t(runs.size()), 12);
    for (auto [start, end] : runs) {
        w.PutBit(start != end);
        w.Put(field, start, 16);
        if (start != end) w.Put(field, end, 16);
    }
}

void PutVendorSection(BitWriter& w, const std::set<int>& ids, const char* field) {
    CheckIds(ids, field);
    // An empty set writes a highest id of 0, a clear flag and no body, 17 bits in all.
    const int maxId = ids.empty() ? 0 : *ids.rbegin();
    const auto runs = RunsOf(ids);
    // The highest id and the flag are common to both forms, so just the bodies are compared: a
    // 12-bit count plus 17 bits for a lone id or 33 for a range, against one bit for each id up to
    // maxId. Ids 1 to 100 cost 45 bits as a range and 100 as a bit field, while {2, 5} costs 46
    // against 5. A tie takes the bit field.
    size_t rangeBits = 12;
    for (auto [start, end] : runs)
        rangeBits += start == end ? 17 : 33;
    const bool useRanges = runs.size() < 4096 && rangeBits < size_t(maxId);
    w.Put(field, maxId, 16);
    w.PutBit(useRanges);
    if (useRanges) {
        PutRanges(w, runs, field);
    } else {
        for (int id = 1; id <= maxId; ++id)
            w.PutBit(ids.count(id) != 0);
    }
}

// NumEntries, then entries; maxId bounds the ids (0: only the id width does). Overlapping ranges
// are merged before they are expanded, so a short string cannot make decoding slow.
std::set<int> GetRanges(BitReader& r, const char* field, int64_t maxId) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    const int64_t entries = r.Get(field, 12);
    for (int64_t i = 0; i < entries; ++i) {
        const bool isRange = r.GetBit(field);
        const int64_t start = r.Get(field, 16);
        const int64_t end = isRange ? r.Get(field, 16) : start;
        if (start < 1 || end < start)
            throw DecodeFailure{std::string(field) + " has a range " + std::to_string(start) + "-" +
                                std::to_string(end) + " that runs backwards or from 0"};
        // Only the end needs comparing, because start is already known not to exceed it.
        if (maxId > 0 && end > maxId)
            throw DecodeFailure{std::string(field) + " has vendor " + std::to_string(end) +
                                " past MaxVendorId " + std::to_string(maxId)};
        ranges.push_back({start, end});
    }
    std::sort(ranges.begin(), ranges.end());
    std::set<int> ids;
    int64_t next = 1; // the lowest id not yet inserted
    for (auto [start, end] : ranges) {
        // With 1-5 and 3-8, the first range inserts 1 to 5 and moves next to 6, so the second adds
        // just 6 to 8. However many entries there are, at most 65535 ids are inserted. They arrive
        // in ascending order, which makes the end of the set the right hint.
        for (int64_t id = std::max(start, next); id <= end; ++id)
            ids.insert(ids.end(), int(id));
        // A range lying inside an earlier one must not move next backwards, or later ranges would
        // visit the same ids again.
        next = std::max(next, end + 1);
    }
    return ids;
}

std::set<int> GetVendorSection(BitReader& r, const char* field) {
    const int64_t maxId = r.Get(field, 16);
    const bool isRange = r.GetBit(field);
    if (isRange) {
        // GetRanges takes 0 to mean no upper bound, so passing it on would accept ids that this
        // section's own maximum rules out.
        if (maxId == 0) throw DecodeFailure{std::string(field) + " is range-encoded with MaxVendorId 0"};
        return GetRanges(r, field, maxId);
    }
    std::set<int> ids;
    for (int64_t id = 1; id <= maxId; ++id)
        if (r.GetBit(field)) ids.insert(int(id));
    return ids;
}

// Real lists have a few thousand vendors; a string naming far more is hostile, not consent.
constexpr size_t kMaxRestrictedIds = size_t{4} * TcString::kMaxVendorId;

std::vector<bool> CoreBits(const std::string& text) {
    const size_t end = text.find('.');
    // Without a '.', find returns npos and substr takes the whole text.
    const std::string core = text.substr(0, end);
    if (core.empty()) throw DecodeFailure{"the core segment is empty"};
    std::vector<bool> bits;
    bits.reserve(core.size() * 6);
    for (size_t i = 0; i < core.size(); ++i) {
        const int v = SextetOf(core[i]);
        // The '=' of padded base64 is refused here too. The message counts characters from 1.
        if (v < 0)
            throw DecodeFailure{"character " + std::to_string(i + 1) + " ('" + std::string(1, core[i]) +
                                "') is not base64url"};
        for (int b = 5; b >= 0; --b)
            bits.push_back((v >> b) & 1);
    }
    return bits;
}

} // namespace

std::string TcString::Encode() const {
    // The layout below belongs to this version alone, so another number must not be written in
    // front of it.
    if (version != kVersion)
        throw std::invalid_argument("TC string: only version 2 is written, not " + std::to_string(version));
    BitWriter w;
    w.Put("Version", version, 6);
    w.Put("Created", created, 36);
    w.Put("LastUpdated", lastUpdated, 36);
    w.Put("CmpId", cmpId, 12);
    w.Put("CmpVersion", cmpVersion, 12);
    w.Put("ConsentScreen", consentScreen, 6);
    PutLetters(w, "ConsentLanguage", consentLanguage);
    w.Put("VendorListVersion", vendorListVersion, 12);
    w.Put("TcfPolicyVersion", tcfPolicyVersion, 6);
    w.PutBit(isServiceSpecific);
    w.PutBit(useNonStandardTexts);
    PutBits(w, specialFeatureOptIns);
    PutBits(w, purposesConsent);
    PutBits(w, purposesLITransparency);
    w.PutBit(purposeOneTreatment);
    PutLetters(w, "PublisherCC", publisherCC);
    PutVendorSection(w, vendorConsents, "VendorConsents");
    PutVendorSection(w, vendorLegitimateInterests, "VendorLegitimateInterests");
    w.Put("NumPubRestrictions", int64_t(publisherRestrictions.size()), 12);
    for (const auto& pr : publisherRestrictions) {
        w.Put("PurposeId", pr.purposeId, 6);
        w.Put("RestrictionType", pr.restrictionType, 2);
        // PutRanges alone would let id 0 through, since it fits 16 bits. An empty set passes and
        // is written as a count of zero.
        CheckIds(pr.vendors, "PubRestrictionEntry");
        PutRanges(w, RunsOf(pr.vendors), "PubRestrictionEntry");
    }
    return w.Base64Url();
}

std::optional<TcString> TcString::Decode(const std::string& text, std::string* error) {
    try {
        BitReader r(CoreBits(text));
        TcString tc;
        tc.version = int(r.Get("Version", 6));
        // Tested before the other fields are read, because their positions are known only for this
        // version.
        if (tc.version != kVersion)
            throw DecodeFailure{"version " + std::to_string(tc.version) + " is not supported (only 2)"};
        tc.created = r.Get("Created", 36);
        tc.lastUpdated = r.Get("LastUpdated", 36);
        tc.cmpId = int(r.Get("CmpId", 12));
        tc.cmpVersion = int(r.Get("CmpVersion", 12));
        tc.consentScreen = int(r.Get("ConsentScreen", 6));
        tc.consentLanguage = GetLetters(r, "ConsentLanguage");
        tc.vendorListVersion = int(r.Get("VendorListVersion", 12));
        tc.tcfPolicyVersion = int(r.Get("TcfPolicyVersion", 6));
        tc.isServiceSpecific = r.GetBit("IsServiceSpecific");
        tc.useNonStandardTexts = r.GetBit("UseNonStandardTexts");
        tc.specialFeatureOptIns = GetBits<12>(r, "SpecialFeatureOptIns");
        tc.purposesConsent = GetBits<24>(r, "PurposesConsent");
        tc.purposesLITransparency = GetBits<24>(r, "PurposesLITransparency");
        tc.purposeOneTreatment = r.GetBit("PurposeOneTreatment");
        tc.publisherCC = GetLetters(r, "PublisherCC");
        tc.vendorConsents = GetVendorSection(r, "VendorConsents");
        tc.vendorLegitimateInterests = GetVendorSection(r, "VendorLegitimateInterests");
        const int64_t restrictions = r.Get("NumPubRestrictions", 12);
        size_t restrictedIds = 0;
        for (int64_t i = 0; i < restrictions; ++i) {
            TcPublisherRestriction pr;
            pr.purposeId = int(r.Get("PurposeId", 6));
            pr.restrictionType = int(r.Get("RestrictionType", 2));
            // A restriction carries no highest id of its own, so 0 is passed and the 16-bit width
            // is the upper bound.
            pr.vendors = GetRanges(r, "PubRestrictionEntry", 0);
            // GetRanges limits one restriction to 65535 ids, but up to 4095 restrictions may
            // follow one another, so the total is capped as well, at 262140. The sum is tested
            // before the set is kept.
            restrictedIds += pr.vendors.size();
            if (restrictedIds > kMaxRestrictedIds)
                throw DecodeFailure{"the publisher restrictions name more than " +
                                    std::to_string(kMaxRestrictedIds) + " vendors in all"};
            tc.publisherRestrictions.push_back(std::move(pr));
        }
        // Bits left after the last field, such as the zero padding from Base64Url, are not read.
        return tc;
    } catch (const DecodeFailure& f) {
        // The caller's text is written only on failure and keeps its old content on success. Other
        // exceptions, such as a failed allocation, pass through.
        if (error) *error = "TC string: " + f.why;
        return std::nullopt;
    }
}

} // namespace engine
