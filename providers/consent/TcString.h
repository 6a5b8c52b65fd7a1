#pragma once
// The core segment of an IAB TCF v2 consent string: the fields, and their base64url form (no
// padding). Layout and widths: docs/consent.md.
#include <bitset>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace engine {

// A publisher's restriction of one purpose for some vendors.
struct TcPublisherRestriction {
    int purposeId = 1;       // 6 bits
    int restrictionType = 0; // 2 bits: 0 not allowed, 1 consent required, 2 legitimate interest required
    std::set<int> vendors;   // 1..65535
    bool operator==(const TcPublisherRestriction&) const = default;
};

struct TcString {
    static constexpr int kVersion = 2;
    static constexpr int kMaxVendorId = 65535;

    int version = kVersion;
    int64_t created = 0;     // deciseconds since the Unix epoch
    int64_t lastUpdated = 0; // deciseconds since the Unix epoch
    int cmpId = 0;
    int cmpVersion = 0;
    int consentScreen = 0;
    std::string consentLanguage = "EN"; // two letters A-Z
    int vendorListVersion = 0;
    int tcfPolicyVersion = 4;
    bool isServiceSpecific = true;
    bool useNonStandardTexts = false;
    std::bitset<12> specialFeatureOptIns;   // [0] is special feature 1
    std::bitset<24> purposesConsent;        // [0] is purpose 1
    std::bitset<24> purposesLITransparency; // [0] is purpose 1
    bool purposeOneTreatment = false;
    std::string publisherCC = "AA";          // two letters A-Z
    std::set<int> vendorConsents;            // vendor ids 1..65535
    std::set<int> vendorLegitimateInterests; // vendor ids 1..65535
    std::vector<TcPublisherRestriction> publisherRestrictions;

    bool operator==(const TcString&) const = default;

    // The core segment. Each vendor section takes the shorter of a bit field and a list of
    // ranges. A field that does not fit its width, a letter outside A-Z or a vendor id outside
    // 1..65535 throws std::invalid_argument naming the field.
    std::string Encode() const;

    // Reads the core segment; segments after the first '.' are ignored. Refuses (nullopt, with
    // *error saying why) anything but base64url characters in the core, a version other than 2,
    // data that ends inside a field, letters outside A-Z and vendor ranges that make no sense.
    static std::optional<TcString> Decode(const std::string& text, std::string* error = nullptr);
};

} // namespace engine
