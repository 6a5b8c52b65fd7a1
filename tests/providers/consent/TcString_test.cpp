// The TCF v2 core segment: round trips, the bit layout, and what decoding refuses.
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "providers/consent/TcString.h"

using engine::TcPublisherRestriction;
using engine::TcString;

namespace {

// An independent writer of the layout, field by field, as a string of '0' and '1'.
std::string Bits(int64_t value, int width) {
    // Highest bit first, filled with zeros on the left: Bits(5, 4) gives "0101". Bits of the value
    // above the width are dropped. The test for i below 63 keeps the shift defined for wide
    // fillers such as Bits(0, 100).
    std::string out;
    for (int i = width - 1; i >= 0; --i)
        out.push_back(i < 63 && ((value >> i) & 1) ? '1' : '0');
    return out;
}

std::string ToBase64Url(std::string bits) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Fills up to whole characters only, not to whole bytes as Encode does. Decoding must cope
    // with both.
    while (bits.size() % 6 != 0)
        bits.push_back('0');
    std::string out;
    // Six bits make one character: "000010" is 2, which is 'C'.
    for (size_t i = 0; i < bits.size(); i += 6)
        out.push_back(alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)]);
    return out;
}

// Turns each character back into six bits, so a bit's index here is its offset in the string. The
// input may hold only characters of the alphabet.
std::string FromBase64Url(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string bits;
    for (char c : text)
        bits += Bits(int64_t(alphabet.find(c)), 6);
    return bits;
}

// Everything before the vendor sections, for a string of the given language.
std::string HeaderBits(int version = 2, int languageFirst = 4) {
    // The widths add up to 213 bits. With the defaults the language is 4 and 13, "EN"; passing 26
    // as its first letter goes one past Z.
    return Bits(version, 6) + Bits(1, 36) + Bits(2, 36) + Bits(300, 12) + Bits(1, 12) + Bits(1, 6) +
           Bits(languageFirst, 6) + Bits(13, 6) + Bits(150, 12) + Bits(4, 6) + "1" + "0" + Bits(0, 12) +
           Bits(0, 24) + Bits(0, 24) + "0" + Bits(0, 6) + Bits(0, 6);
}
// MaxVendorId 0, then the flag for a bit field, which has no bits to follow.
const std::string kEmptyVendors = Bits(0, 16) + "0";

// Adding 16 steps over MaxVendorId to the flag that tells ranges (1) from a bit field (0).
constexpr size_t kVendorSectionAt = 213; // bits before MaxVendorId of the consent section

// A valid string to vary. Language and country differ, as do the two times, so swapped fields
// would not go unnoticed.
TcString Sample() {
    TcString tc;
    tc.created = 16'000'000'000;
    tc.lastUpdated = 16'000'000'123;
    tc.cmpId = 300;
    tc.cmpVersion = 7;
    tc.consentScreen = 1;
    tc.consentLanguage = "FR";
    tc.vendorListVersion = 150;
    tc.publisherCC = "DE";
    return tc;
}

std::bitset<24> Purposes(std::initializer_list<int> ids) {
    std::bitset<24> b;
    // Purpose 1 is bit 0 of the set but comes first, as the leftmost bit, in the encoded field.
    for (int id : ids)
        b[id - 1] = true;
    return b;
}

// Both ends are included: Span(1, 3) is {1, 2, 3}.
std::set<int> Span(int from, int to) {
    std::set<int> s;
    for (int i = from; i <= to; ++i)
        s.insert(i);
    return s;
}

} // namespace

TEST(TcString, RoundTripsEveryFieldAndPicksTheShorterVendorEncoding) {
    struct Case {
        const char* name;
        std::function<void(TcString&)> set;
        bool consentAsRanges;
    };
    // A bit field costs one bit per id up to the highest. Ranges cost 12 bits for the count, then
    // 17 for a single id and 33 for a run.
    const std::vector<Case> cases = {
        {"empty vendor lists", [](TcString&) {}, false},
        {"scattered vendors as a bit field",
         [](TcString& tc) {
             // 21 bits as a field, against 12 + 6 * 17 = 114 as six single ids.
             tc.vendorConsents = {1, 3, 5, 8, 13, 21};
             tc.vendorLegitimateInterests = {2, 4};
         },
         false},
        {"one long run as a range",
         [](TcString& tc) {
             // 400 bits as a field, against 12 + 33 = 45 as one run.
             tc.vendorConsents = Span(1, 400);
             tc.vendorLegitimateInterests = Span(10, 900);
         },
         true},
        {"few ids far apart as ranges",
         [](TcString& tc) {
             // 30000 bits as a field, against 12 + 3 * 17 = 63. The other list is a single bit, so
             // the two sections choose their encoding separately.
             tc.vendorConsents = {7, 4000, 30000};
             tc.vendorLegitimateInterests = {1};
         },
         true},
        {"largest values",
         [](TcString& tc) {
             // Each number fills its field with ones, so a field written or read one bit too
             // narrow would not come back equal.
             tc.created = tc.lastUpdated = (int64_t{1} << 36) - 1;
             tc.cmpId = tc.cmpVersion = tc.vendorListVersion = 4095;
             tc.consentScreen = tc.tcfPolicyVersion = 63;
             tc.consentLanguage = tc.publisherCC = "ZZ";
             tc.specialFeatureOptIns.set();
             tc.purposesConsent.set();
             tc.purposesLITransparency.set();
             tc.purposeOneTreatment = tc.useNonStandardTexts = true;
             tc.isServiceSpecific = false;
             tc.vendorConsents = {TcString::kMaxVendorId};
             tc.vendorLegitimateInterests = Span(TcString::kMaxVendorId - 20, TcString::kMaxVendorId);
         },
         true},
        {"purposes and special features",
         [](TcString& tc) {
             tc.purposesConsent = Purposes({1, 3, 11, 24});
             tc.purposesLITransparency = Purposes({2, 7});
             tc.specialFeatureOptIns[1] = true;
         },
         false},
        {"publisher restrictions",
         [](TcString& tc) {
             tc.vendorConsents = {1, 2, 3};
             // The first restriction mixes a run with a single id; the second has no vendors and
             // must still come back as an entry.
             tc.publisherRestrictions = {TcPublisherRestriction{2, 1, {5, 6, 7, 40}},
                                         TcPublisherRestriction{7, 2, {}}};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcString tc = Sample();
        c.set(tc);
        const std::string text = tc.Encode();
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        std::string error;
        const auto back = TcString::Decode(text, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(*back, tc);
        // Looks at the consent section only. The legitimate interest section starts at an offset
        // that depends on the length of this one.
        EXPECT_EQ(FromBase64Url(text)[kVendorSectionAt + 16] == '1', c.consentAsRanges);
    }
}

TEST(TcString, BitsFollowTheCoreLayoutPaddedToWholeBytes) {
    TcString tc = Sample();
    tc.purposesConsent = Purposes({1, 2});
    tc.purposesLITransparency = Purposes({7});
    tc.vendorConsents = {2, 3};                  // bit field: 3 bits beat a 29-bit range
    tc.vendorLegitimateInterests = Span(1, 100); // range: 12 + 33 bits beat 100
    // Written out by hand instead of decoded, so an error shared by Encode and Decode cannot hide.
    // The purposes read from the left: "11" is 1 and 2, and six zeros before a one make 7.
    const std::string expected =
        Bits(2, 6) + Bits(16'000'000'000, 36) + Bits(16'000'000'123, 36) + Bits(300, 12) + Bits(7, 12) +
        Bits(1, 6) + Bits('F' - 'A', 6) + Bits('R' - 'A', 6) + Bits(150, 12) + Bits(4, 6) + "1" + "0" +
        Bits(0, 12) + "11" + Bits(0, 22) + "000000" + "1" + Bits(0, 17) + "0" + Bits('D' - 'A', 6) +
        Bits('E' - 'A', 6) + Bits(3, 16) + "0" + "011" + Bits(100, 16) + "1" + Bits(1, 12) + "1" +
        Bits(1, 16) + Bits(100, 16) + Bits(0, 12);

    const std::string text = tc.Encode();
    EXPECT_EQ(text[0], 'C'); // version 2 in the first six bits
    const std::string bits = FromBase64Url(text);
    // Must stop the test here, since the comparisons below take the string to be at least this
    // long.
    ASSERT_GE(bits.size(), expected.size());
    EXPECT_EQ(bits.substr(0, expected.size()), expected);
    const size_t bytes = (expected.size() + 7) / 8;
    // The 307 expected bits round up to 39 bytes, which are 312 bits, or 52 characters.
    EXPECT_EQ(text.size(), (bytes * 8 + 5) / 6);
    EXPECT_EQ(bits.find('1', expected.size()), std::string::npos) << "padding must be zero bits";
}

TEST(TcString, DecodeRefusesMalformedStringsWithAReason) {
    // Base for the cases that spoil a single character or cut the text; the others are built from
    // bits, because Encode would refuse to write them.
    const std::string valid = Sample().Encode();
    struct Case {
        const char* name;
        std::string text;
        // A part of the message is enough, so the wording around it may change.
        const char* reason;
    };
    // The place of a cut decides the field named. Sixteen characters are 96 bits: CmpId ends at
    // bit 90 and CmpVersion at 102, so the data stops inside the latter. Positions in messages
    // count from 1, so a space after five characters is "character 6".
    const std::vector<Case> cases = {
        {"empty", "", "empty"},
        {"only later segments", ".YAAAAAAA", "empty"},
        {"padding", valid + "=", "not base64url"},
        {"plain base64 character", "C+" + valid.substr(2), "not base64url"},
        {"space inside", valid.substr(0, 5) + " " + valid.substr(6), "character 6"},
        {"version 1",
         ToBase64Url(Bits(1, 6) + HeaderBits().substr(6) + kEmptyVendors + kEmptyVendors + Bits(0, 12)),
         "version 1 is not supported"},
        {"version 3", "D" + valid.substr(1), "version 3"},
        {"cut inside the header", valid.substr(0, 16), "truncated: the data ends inside CmpVersion"},
        {"cut before the vendor sections", ToBase64Url(HeaderBits()), "ends inside VendorConsents"},
        {"no restriction count", ToBase64Url(HeaderBits() + kEmptyVendors + kEmptyVendors),
         "ends inside NumPubRestrictions"},
        {"letter past Z", ToBase64Url(HeaderBits(2, 26) + kEmptyVendors + kEmptyVendors + Bits(0, 12)),
         "ConsentLanguage has a letter outside A-Z"},
        {"bit field shorter than MaxVendorId", ToBase64Url(HeaderBits() + Bits(300, 16) + "0" + Bits(0, 100)),
         "ends inside VendorConsents"},
        {"range that runs backwards",
         ToBase64Url(HeaderBits() + Bits(10, 16) + "1" + Bits(1, 12) + "1" + Bits(9, 16) + Bits(3, 16) +
                     kEmptyVendors + Bits(0, 12)),
         "runs backwards"},
        {"range from vendor 0",
         ToBase64Url(HeaderBits() + Bits(10, 16) + "1" + Bits(1, 12) + "0" + Bits(0, 16) + kEmptyVendors +
                     Bits(0, 12)),
         "from 0"},
        {"range past MaxVendorId",
         ToBase64Url(HeaderBits() + Bits(10, 16) + "1" + Bits(1, 12) + "0" + Bits(11, 16) + kEmptyVendors +
                     Bits(0, 12)),
         "past MaxVendorId 10"},
        {"restriction entry cut short",
         ToBase64Url(HeaderBits() + kEmptyVendors + kEmptyVendors + Bits(1, 12) + Bits(2, 6) + Bits(1, 2) +
                     Bits(3, 12) + "0" + Bits(5, 16)),
         "ends inside PubRestrictionEntry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(TcString::Decode(c.text, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Whatever the reason, the message has to begin with this prefix.
        EXPECT_EQ(error.rfind("TC string: ", 0), 0u) << error;
    }
}

TEST(TcString, DecodeReadsRestrictionsAndIgnoresLaterSegments) {
    // "1001" stands for vendors 1 and 4. The restriction on purpose 2 has a run from 5 to 7 and
    // then 6 by itself, an overlap that must merge into {5, 6, 7}. The one on purpose 9 announces
    // no entries and still counts.
    const std::string core =
        ToBase64Url(HeaderBits() + Bits(4, 16) + "0" + "1001" + kEmptyVendors + Bits(2, 12) + Bits(2, 6) +
                    Bits(1, 2) + Bits(2, 12) + "1" + Bits(5, 16) + Bits(7, 16) + "0" + Bits(6, 16) +
                    Bits(9, 6) + Bits(0, 2) + Bits(0, 12));
    // Only the text before the first dot is decoded, so even a tail with characters outside the
    // alphabet must not cause a refusal.
    for (const std::string& tail : {std::string(), std::string(".YAAAAA"), std::string(".not*base64")}) {
        SCOPED_TRACE(tail);
        std::string error;
        const auto tc = TcString::Decode(core + tail, &error);
        ASSERT_TRUE(tc) << error;
        EXPECT_EQ(tc->vendorConsents, (std::set<int>{1, 4}));
        EXPECT_EQ(tc->consentLanguage, "EN");
        ASSERT_EQ(tc->publisherRestrictions.size(), 2u);
        EXPECT_EQ(tc->publisherRestrictions[0], (TcPublisherRestriction{2, 1, {5, 6, 7}}));
        EXPECT_EQ(tc->publisherRestrictions[1], (TcPublisherRestriction{9, 0, {}}));
    }
}

TEST(TcString, EncodeRefusesFieldsThatDoNotFit) {
    struct Case {
        const char* name;
        std::function<void(TcString&)> set;
        const char* field;
    };
    // Several values are the first that no longer fit: 2^36 in 36 bits, 4096 in 12, 65536 in 16,
    // 64 in 6. Encode has to throw, since cutting off the high bits would turn 4096 into 0 without
    // a word.
    const std::vector<Case> cases = {
        {"version", [](TcString& tc) { tc.version = 1; }, "version 2"},
        {"negative time", [](TcString& tc) { tc.created = -1; }, "Created"},
        {"time past 36 bits", [](TcString& tc) { tc.lastUpdated = int64_t{1} << 36; }, "LastUpdated"},
        {"cmp id", [](TcString& tc) { tc.cmpId = 4096; }, "CmpId"},
        {"lower-case language", [](TcString& tc) { tc.consentLanguage = "en"; }, "ConsentLanguage"},
        {"three-letter country", [](TcString& tc) { tc.publisherCC = "DEU"; }, "PublisherCC"},
        {"vendor 0",
         [](TcString& tc) {
             // Vendor ids start at 1, and one 0 condemns the list even beside a valid id.
             tc.vendorConsents = {0, 1};
         },
         "VendorConsents"},
        {"vendor past 16 bits", [](TcString& tc) { tc.vendorLegitimateInterests = {65536}; },
         "VendorLegitimateInterests"},
        {"restriction purpose",
         [](TcString& tc) {
             tc.publisherRestrictions = {{64, 0, {1}}};
         },
         "PurposeId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a valid string each time, so the changed field is the only cause for a
        // refusal.
        TcString tc = Sample();
        c.set(tc);
        try {
            tc.Encode();
            ADD_FAILURE() << "encoded";
        } catch (const std::invalid_argument& ex) {
            // The message must name the field, which tells a refusal for the right reason from one
            // for another.
            EXPECT_NE(std::string(ex.what()).find(c.field), std::string::npos) << ex.what();
        }
    }
}
