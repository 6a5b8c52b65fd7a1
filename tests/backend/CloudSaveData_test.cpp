/*
 * Pins down how a saved player record and a configuration document are converted, accepted and
 * refused. Scalars and lists go through the CloudSaveSystem casts, whole records through the
 * CloudSaveData constructors and back through ToDictionary, and whole documents through the
 * DocumentRules validators. The tests on whole records start from one valid JSON document and
 * alter a key or two, so that a failure points at that change. The parameterized suites keep their
 * input as JSON text in tables, and a refused row is recognised by a thrown exception or by a
 * fragment of the reported problem.
 */
#include <gtest/gtest.h>

#include <limits>

#include "backend/CloudSaveData.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DocumentRules.h"
#include "platform/io/Application.h"
#include "tests/support/CaseName.h"

using engine::DocumentSnapshot;
using engine::DocValue;

namespace {
// Takes the fields by value, so a test can pass its document, alter it and pass it again, as the
// test of a new player's flags does.
DocumentSnapshot Snapshot(DocValue fields) {
    DocumentSnapshot s;
    s.path = "GameData/u1";
    s.exists = true;
    s.fields = std::move(fields);
    return s;
}

// Event and IsEventOnce both have two entries here, because a record with fewer flags than
// thresholds is refused. Tests that change one of the lists start from this matching pair.
DocValue StoredRecord() {
    return DocValue::parse(R"({"TotalCurrency": 120, "LengthLevel": 60, "SizeLevel": 6, "RvCount": 2,
        "GuardianDetected": false, "ClickId": "c-1", "AdvertisementId": "ad-9", "AdNetwork": "net",
        "Event": [100, 200], "IsEventOnce": [true, false], "CurrentUserVersion": 0})");
}
} // namespace

// The value is compared only when ok is true; refused rows carry 0 as a filler.
struct CastCase {
    const char* name;
    const char* json;
    bool ok;
    int32_t value;
};
using casename::PrintTo;

class CastToIntCase : public ::testing::TestWithParam<CastCase> {};

// The scalar cast goes by the kind of JSON value and not just by its worth: 12.0 and the text "12"
// are refused here, while CastToIntArray accepts 100.0 and "100" as elements.
TEST_P(CastToIntCase, AcceptsWholeNumbersInRangeOnly) {
    DocValue v = DocValue::parse(GetParam().json);
    if (GetParam().ok) {
        EXPECT_EQ(CloudSaveSystem::CastToInt(v), GetParam().value);
    } else {
        EXPECT_ANY_THROW(CloudSaveSystem::CastToInt(v));
    }
}

// The range is probed at its edges: 2147483647 is accepted and 2147483648, one more, has to throw
// instead of wrapping round to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Cases, CastToIntCase,
    ::testing::Values(CastCase{"Positive", "42", true, 42}, CastCase{"Negative", "-7", true, -7},
                      // a 64-bit integer value within range
                      CastCase{"Int32Max", "2147483647", true, 2147483647},
                      CastCase{"Int32Min", "-2147483648", true, std::numeric_limits<int32_t>::min()},
                      CastCase{"PastInt32Max", "2147483648", false, 0},
                      CastCase{"Fraction", "12.5", false, 0}, CastCase{"WholeFloat", "12.0", false, 0},
                      CastCase{"NumberAsText", "\"12\"", false, 0}, CastCase{"Boolean", "true", false, 0},
                      CastCase{"Null", "null", false, 0}),
    casename::ByName{});

TEST(CloudSaveSystemCasts, ArraysSplitTheirJsonTextAndEmptyArraysStayEmpty) {
    EXPECT_EQ(CloudSaveSystem::CastToIntArray(DocValue::parse("[100,200,300]")),
              (std::vector<int32_t>{100, 200, 300}));
    // An empty list has to give no elements at all, not one element read from the nothing between
    // its brackets.
    EXPECT_TRUE(CloudSaveSystem::CastToIntArray(DocValue::array()).empty());
    EXPECT_TRUE(CloudSaveSystem::CastToBoolArray(DocValue::array()).empty());
    EXPECT_EQ(CloudSaveSystem::CastToBoolArray(DocValue::parse("[true,false]")),
              (std::vector<bool>{true, false}));
    // A fraction is refused rather than cut to 1, and the number 1 does not pass for true.
    EXPECT_ANY_THROW(CloudSaveSystem::CastToIntArray(DocValue::parse("[1.5]")));
    EXPECT_ANY_THROW(CloudSaveSystem::CastToBoolArray(DocValue::parse("[1]")));
    EXPECT_EQ(CloudSaveSystem::CastToString(DocValue("text")), "text");
    // A value that is not a text comes back as its JSON text, so 5 becomes "5", whereas a real
    // text comes back without its quotes.
    EXPECT_EQ(CloudSaveSystem::CastToString(DocValue(5)), "5");
    EXPECT_FLOAT_EQ(CloudSaveSystem::CastToFloat(DocValue(1.2)), 1.2f);
    // A whole number is good enough for a float, but a text is refused even when it spells a
    // number. This is stricter than the reading of integer list elements.
    EXPECT_FLOAT_EQ(CloudSaveSystem::CastToFloat(DocValue(3)), 3.0f);
    EXPECT_ANY_THROW(CloudSaveSystem::CastToFloat(DocValue("1.2")));
}

TEST(CloudSaveData, SnapshotWithoutTextsGivesEmptyTextsAndToDictionaryWritesThem) {
    DocValue f = StoredRecord();
    f.erase("ClickId");
    f.erase("AdvertisementId");
    f.erase("AdNetwork");
    // The second argument says whether the player is new. With false the flags are read from the
    // document; with true they are made afresh.
    CloudSaveData r(Snapshot(f), false);
    EXPECT_EQ(r.ClickId, "");
    DocValue d = r.ToDictionary();
    EXPECT_EQ(d["ClickId"], "");
    EXPECT_EQ(d["AdvertisementId"], "");
    EXPECT_EQ(d["AdNetwork"], "");
}

TEST(CloudSaveData, ToDictionaryHasTheElevenKeysInOrderAndTheRunningVersion) {
    CloudSaveData r(Snapshot(StoredRecord()), false);
    DocValue d = r.ToDictionary();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it)
        keys.push_back(it.key());
    // Comparing the two vectors checks the order of the keys as well as their names, so a
    // reordered ToDictionary fails here too.
    EXPECT_EQ(keys, CloudSaveData::ValueNames());
    EXPECT_EQ(d["CurrentUserVersion"], engine::Application::buildNumber()); // the stored 0 is not kept
    // And back: texts and numbers survive the round trip.
    CloudSaveData again(d);
    EXPECT_EQ(again.AdvertisementId, "ad-9");
    EXPECT_EQ(again.TotalCurrency, 120);
    EXPECT_EQ(again.IsEventOnce, (std::vector<bool>{true, false}));
}

TEST(CloudSaveData, ANewPlayersFlagsAreAllFalseWhateverTheSourceSays) {
    DocValue f = StoredRecord();
    // Three flags are given for the two thresholds in Event. The expected result has two entries,
    // which shows that a new player's flags take their number from Event and not from the source
    // list.
    f["IsEventOnce"] = DocValue::parse("[true, true, true]");
    CloudSaveData r(Snapshot(f), true);
    EXPECT_EQ(r.IsEventOnce, (std::vector<bool>{false, false}));
    // With the list gone, a new player can still be built because the flags are not read from the
    // document, but a stored player cannot.
    f.erase("IsEventOnce");
    EXPECT_NO_THROW(CloudSaveData fresh(Snapshot(f), true));
    EXPECT_ANY_THROW(CloudSaveData stored(Snapshot(f), false));
}

TEST(CloudSaveData, EmptyEventListGivesEmptyArrays) {
    DocValue f = StoredRecord();
    f["Event"] = DocValue::array();
    f["IsEventOnce"] = DocValue::array();
    CloudSaveData r(Snapshot(f), false);
    EXPECT_TRUE(r.Event.empty());
    EXPECT_TRUE(r.IsEventOnce.empty());
    // The empty lists also have to survive being written by ToDictionary and read by the
    // constructor that takes a dictionary.
    CloudSaveData back(r.ToDictionary());
    EXPECT_TRUE(back.Event.empty());
}

class MissingField : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingField, FailsTheConstructionFromASnapshotAndADictionary) {
    DocValue f = StoredRecord();
    f.erase(GetParam());
    EXPECT_ANY_THROW(CloudSaveData fromSnapshot(Snapshot(f), false));
    // The object needs a name: a bare CloudSaveData(f) used as a statement would declare a new
    // variable f instead of building a record from the document.
    EXPECT_ANY_THROW(CloudSaveData fromDictionary(f)); // and neither does a composed one
}

// Seven of the eleven keys are required. The three texts and CurrentUserVersion are not listed,
// because a record without them still loads.
INSTANTIATE_TEST_SUITE_P(Fields, MissingField,
                         ::testing::Values("TotalCurrency", "LengthLevel", "SizeLevel", "RvCount",
                                           "GuardianDetected", "Event", "IsEventOnce"),
                         [](const auto& info) { return std::string(info.param); }); // the field's own name

struct RuleCase {
    const char* name;
    const char* patch; // merged into a valid document
    // Empty when the document has to be accepted, otherwise a fragment that the reported problem
    // has to contain.
    const char* problem;
};

class ConfigRules : public ::testing::TestWithParam<RuleCase> {};

// A row's patch: each key replaces the document's field, a null removes it.
void ApplyPatch(DocValue& doc, const char* patchText) {
    DocValue patch = DocValue::parse(patchText);
    // Only the top level is merged: a patched list replaces the old one whole. Since a null
    // removes its key, no row can give a field the value null.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().is_null())
            doc.erase(it.key());
        else
            doc[it.key()] = it.value();
    }
}

TEST_P(ConfigRules, NameTheProblem) {
    // This base document has to pass the rules unpatched, as the Valid row checks, or the other
    // rows would fail for a reason that is not their own. It holds no ClickId, so the
    // NumberForText row adds that key rather than replacing it.
    DocValue doc = DocValue::parse(R"({"InterFreq": 3, "WithoutEnemiesFreq": 4, "UnsecureEvent": 100,
        "EventLevelCap": 1000, "LengthLevelMultiplier": 1.2, "SizeLevelMultiplier": 1.2, "TamperGuardEnabled": true,
        "Required_Minimal_Game_Version": 1, "TotalCurrency": 0, "LengthLevel": 50, "SizeLevel": 5, "RvCount": 0,
        "GuardianDetected": false, "Event": [100, 200]})");
    ApplyPatch(doc, GetParam().patch);
    std::string problem;
    const bool ok = DocumentRules::ValidConfig(doc, &problem);
    // The problem is a plain character pointer, so it is turned into a string before it is tested
    // for emptiness.
    if (std::string(GetParam().problem).empty()) {
        EXPECT_TRUE(ok) << problem;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

// TooBig uses 4294967296, which is 2 to the power 32: cut to 32 bits it would become 0 and look
// like a valid currency, so the check has to come before any narrowing. In the same way 1e300 fits
// a double but not a 32-bit float.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRules,
    ::testing::Values(
        RuleCase{"Valid", "{}", ""},
        RuleCase{"MissingKey", R"({"InterFreq": null})", "missing key \"InterFreq\""},
        RuleCase{"TextForNumber", R"({"SizeLevel": "5"})", "\"SizeLevel\" must be a whole number"},
        RuleCase{"Fraction", R"({"LengthLevel": 50.5})", "\"LengthLevel\""},
        RuleCase{"TooBig", R"({"TotalCurrency": 4294967296})", "32-bit"},
        RuleCase{"BadList", R"({"Event": [1, "two"]})", "\"Event\" must be a list"},
        RuleCase{"NestedList", R"({"Event": [[1, 2]]})", "\"Event\" must be a list"},
        // the game reads a text value as its JSON text, so the rules do too
        RuleCase{"NumberForText", R"({"ClickId": 7})", ""},
        RuleCase{"ThresholdsAsTexts", R"({"Event": ["100", 200.0]})", ""},
        RuleCase{"InterFreqZero", R"({"InterFreq": 0})", "\"InterFreq\" must be at least 1"},
        RuleCase{"WithoutEnemiesFreqNegative", R"({"WithoutEnemiesFreq": -2})",
                 "\"WithoutEnemiesFreq\" must be at least 1"},
        RuleCase{"MultiplierZero", R"({"SizeLevelMultiplier": 0})",
                 "\"SizeLevelMultiplier\" must be above 0"},
        RuleCase{"MultiplierNegative", R"({"LengthLevelMultiplier": -1.5})",
                 "\"LengthLevelMultiplier\" must be above 0"},
        RuleCase{"MultiplierPastFloat", R"({"LengthLevelMultiplier": 1e300})",
                 "\"LengthLevelMultiplier\" must be a number within the range of a 32-bit float"},
        RuleCase{"VersionPastInt32", R"({"Required_Minimal_Game_Version": 3000000000})",
                 "\"Required_Minimal_Game_Version\" must be a whole number within the 32-bit"},
        RuleCase{"GuardNotBoolean", R"({"TamperGuardEnabled": 1})",
                 "\"TamperGuardEnabled\" must be true or false"}),
    casename::ByName{});

TEST(DocumentRules, PlayerListsMustMatchInLength) {
    DocValue doc = StoredRecord();
    std::string problem;
    EXPECT_TRUE(DocumentRules::ValidPlayer(doc, &problem)) << problem;
    // One flag for two thresholds is refused. The opposite case, three flags for two thresholds,
    // is accepted, as a row of RecordRules shows.
    doc["IsEventOnce"] = DocValue::parse("[true]");
    EXPECT_FALSE(DocumentRules::ValidPlayer(doc, &problem));
    EXPECT_NE(problem.find("\"IsEventOnce\" must have as many entries as \"Event\""), std::string::npos)
        << problem;
}

// The game's loading and the operator's rules are one: every document the rules accept loads, as a
// stored document and as the record a transaction composes from it, and every one they refuse
// fails the load naming the same problem.
struct RecordCase {
    const char* name;
    const char* patch;   // merged into a valid stored record; null removes the key
    const char* problem; // empty: accepted
};

class RecordRules : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRules, AreWhatTheGameLoads) {
    DocValue doc = StoredRecord();
    ApplyPatch(doc, GetParam().patch);
    std::string problem;
    const bool accepted = DocumentRules::ValidPlayer(doc, &problem);
    if (std::string(GetParam().problem).empty()) {
        // A fatal check, because the constructors below throw on a refused record and would hide
        // the problem text.
        ASSERT_TRUE(accepted) << problem;
        CloudSaveData loaded(Snapshot(doc), false);
        CloudSaveData composed(doc);
        // The record is compared with its own second round trip and not with doc, since loading
        // changes the form of some values: the thresholds "100" and 200.0 become the integers 100
        // and 200.
        EXPECT_EQ(CloudSaveData(loaded.ToDictionary()).ToDictionary(), loaded.ToDictionary());
        EXPECT_EQ(composed.Event, loaded.Event);
    } else {
        EXPECT_FALSE(accepted);
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
        // The exception is caught by hand so that its message can be compared. Only
        // std::invalid_argument is expected; an exception of an unrelated type escapes and fails
        // the test.
        try {
            CloudSaveData loaded(Snapshot(doc), false);
            // Without this line a constructor that returned normally would let the row pass.
            ADD_FAILURE() << "the game loaded what the rules refuse";
        } catch (const std::invalid_argument& ex) {
            EXPECT_NE(std::string(ex.what()).find(GetParam().problem), std::string::npos) << ex.what();
        }
    }
}

// Each problem fragment is looked for twice, in the validator's text and in the exception's
// message, so rewording one of them means rewording the other and the row.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRules,
    ::testing::Values(
        RecordCase{"Complete", "{}", ""},
        RecordCase{
            "WithoutTextsOrVersion",
            R"({"ClickId": null, "AdvertisementId": null, "AdNetwork": null, "CurrentUserVersion": null})",
            ""},
        RecordCase{"ThresholdsWrittenAsTextAndWholeFloat", R"({"Event": ["100", 200.0]})", ""},
        RecordCase{"MoreFlagsThanThresholds", R"({"IsEventOnce": [true, false, false]})", ""},
        RecordCase{"FewerFlagsThanThresholds", R"({"IsEventOnce": [true]})", "\"IsEventOnce\" must have"},
        RecordCase{"FractionalThreshold", R"({"Event": [100, 200.5]})", "'200.5' is not a whole number"},
        RecordCase{"ThresholdPastInt32", R"({"Event": ["3000000000", 200]})", "outside the 32-bit range"},
        RecordCase{"EventNotAList", R"({"Event": 100})", "\"Event\" must be a list"},
        RecordCase{"FlagAsText", R"({"IsEventOnce": ["true", false]})", "\"IsEventOnce\" must be a list"},
        RecordCase{"CurrencyAsText", R"({"TotalCurrency": "120"})",
                   "\"TotalCurrency\" must be a whole number"},
        RecordCase{"MissingGuardMark", R"({"GuardianDetected": null})", "missing key \"GuardianDetected\""}),
    casename::ByName{});

TEST(CloudSaveData, AComposedRecordWithoutTextsTakesEmptyTextsAndTheRunningVersion) {
    DocValue f = StoredRecord();
    // These are the four keys a record can do without; the constructor that takes a dictionary has
    // to fill them in just as the one for snapshots does.
    for (const char* k : {"ClickId", "AdvertisementId", "AdNetwork", "CurrentUserVersion"})
        f.erase(k);
    CloudSaveData r(f);
    EXPECT_EQ(r.ClickId, "");
    EXPECT_EQ(r.AdNetwork, "");
    EXPECT_EQ(r.ToDictionary()["CurrentUserVersion"], engine::Application::buildNumber());
}

struct NumericCase {
    const char* name;
    const char* json;
    bool ok;
    int32_t value;
};

class IntArrayElement : public ::testing::TestWithParam<NumericCase> {};

TEST_P(IntArrayElement, IsReadByNumericConversion) {
    DocValue list = DocValue::array({DocValue::parse(GetParam().json)});
    if (GetParam().ok) {
        // The braces make a list with one element of this value; parentheses would make a list of
        // that many zeros.
        EXPECT_EQ(CloudSaveSystem::CastToIntArray(list), std::vector<int32_t>{GetParam().value});
    } else {
        EXPECT_ANY_THROW(CloudSaveSystem::CastToIntArray(list));
    }
}

// An element counts by its numeric worth, so 1e2, 100.0 and "100" all give 100. The range still
// holds in each spelling: 3000000000, 3e9 and "2147483648" are refused. The text "1,2" must not be
// read as two elements, and true must not count as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntArrayElement,
    ::testing::Values(
        NumericCase{"Whole", "100", true, 100}, NumericCase{"WholeAsText", "\"100\"", true, 100},
        NumericCase{"NegativeAsText", "\"-5\"", true, -5}, NumericCase{"WholeFloat", "100.0", true, 100},
        NumericCase{"Exponent", "1e2", true, 100}, NumericCase{"Fraction", "100.5", false, 0},
        NumericCase{"FractionAsText", "\"100.5\"", false, 0},
        NumericCase{"PastInt32", "3000000000", false, 0}, NumericCase{"PastInt32AsFloat", "3e9", false, 0},
        NumericCase{"PastInt32AsText", "\"2147483648\"", false, 0}, NumericCase{"Word", "\"many\"", false, 0},
        NumericCase{"EmptyText", "\"\"", false, 0}, NumericCase{"TextWithComma", "\"1,2\"", false, 0},
        NumericCase{"Boolean", "true", false, 0}, NumericCase{"Null", "null", false, 0}),
    casename::ByName{});

TEST(CloudSaveSystemCasts, AFloatOutsideThe32BitRangeIsRefusedAsSuch) {
    try {
        CloudSaveSystem::CastToFloat(DocValue(1e300));
        ADD_FAILURE() << "1e300 was taken as a 32-bit float";
    } catch (const std::out_of_range& ex) {
        EXPECT_NE(std::string(ex.what()).find("outside the range of a 32-bit float"), std::string::npos);
    }
    // The largest 32-bit float is about 3.4e38, so 3.0e38 lies just inside the range and shows
    // that the limit is not drawn too low.
    EXPECT_FLOAT_EQ(CloudSaveSystem::CastToFloat(DocValue(3.0e38)), 3.0e38f);
}
