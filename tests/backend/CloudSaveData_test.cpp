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
DocumentSnapshot Snapshot(DocValue fields) {
    DocumentSnapshot s;
    s.path = "GameData/u1";
    s.exists = true;
    s.fields = std::move(fields);
    return s;
}

DocValue StoredRecord() {
    return DocValue::parse(R"({"TotalCurrency": 120, "LengthLevel": 60, "SizeLevel": 6, "RvCount": 2,
        "GuardianDetected": false, "ClickId": "c-1", "AdvertisementId": "ad-9", "AdNetwork": "net",
        "Event": [100, 200], "IsEventOnce": [true, false], "CurrentUserVersion": 0})");
}
} // namespace

struct CastCase {
    const char* name;
    const char* json;
    bool ok;
    int32_t value;
};
using casename::PrintTo;

class CastToIntCase : public ::testing::TestWithParam<CastCase> {};

TEST_P(CastToIntCase, AcceptsWholeNumbersInRangeOnly) {
    DocValue v = DocValue::parse(GetParam().json);
    if (GetParam().ok) {
        EXPECT_EQ(CloudSaveSystem::CastToInt(v), GetParam().value);
    } else {
        EXPECT_ANY_THROW(CloudSaveSystem::CastToInt(v));
    }
}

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
    EXPECT_TRUE(CloudSaveSystem::CastToIntArray(DocValue::array()).empty());
    EXPECT_TRUE(CloudSaveSystem::CastToBoolArray(DocValue::array()).empty());
    EXPECT_EQ(CloudSaveSystem::CastToBoolArray(DocValue::parse("[true,false]")),
              (std::vector<bool>{true, false}));
    EXPECT_ANY_THROW(CloudSaveSystem::CastToIntArray(DocValue::parse("[1.5]")));
    EXPECT_ANY_THROW(CloudSaveSystem::CastToBoolArray(DocValue::parse("[1]")));
    EXPECT_EQ(CloudSaveSystem::CastToString(DocValue("text")), "text");
    EXPECT_EQ(CloudSaveSystem::CastToString(DocValue(5)), "5");
    EXPECT_FLOAT_EQ(CloudSaveSystem::CastToFloat(DocValue(1.2)), 1.2f);
    EXPECT_FLOAT_EQ(CloudSaveSystem::CastToFloat(DocValue(3)), 3.0f);
    EXPECT_ANY_THROW(CloudSaveSystem::CastToFloat(DocValue("1.2")));
}

TEST(CloudSaveData, SnapshotWithoutTextsGivesEmptyTextsAndToDictionaryWritesThem) {
    DocValue f = StoredRecord();
    f.erase("ClickId");
    f.erase("AdvertisementId");
    f.erase("AdNetwork");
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
    f["IsEventOnce"] = DocValue::parse("[true, true, true]");
    CloudSaveData r(Snapshot(f), true);
    EXPECT_EQ(r.IsEventOnce, (std::vector<bool>{false, false}));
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
    CloudSaveData back(r.ToDictionary());
    EXPECT_TRUE(back.Event.empty());
}

class MissingField : public ::testing::TestWithParam<const char*> {};

TEST_P(MissingField, FailsTheConstructionFromASnapshotAndADictionary) {
    DocValue f = StoredRecord();
    f.erase(GetParam());
    EXPECT_ANY_THROW(CloudSaveData fromSnapshot(Snapshot(f), false));
    EXPECT_ANY_THROW(CloudSaveData fromDictionary(f)); // the dictionary form needs all eleven
}

INSTANTIATE_TEST_SUITE_P(Fields, MissingField,
                         ::testing::Values("TotalCurrency", "LengthLevel", "SizeLevel", "RvCount",
                                           "GuardianDetected", "Event", "IsEventOnce"),
                         [](const auto& info) { return std::string(info.param); }); // the field's own name

struct RuleCase {
    const char* name;
    const char* patch; // merged into a valid document
    const char* problem;
};

class ConfigRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ConfigRules, NameTheProblem) {
    DocValue doc = DocValue::parse(R"({"InterFreq": 3, "WithoutEnemiesFreq": 4, "UnsecureEvent": 100,
        "EventLevelCap": 1000, "LengthLevelMultiplier": 1.2, "SizeLevelMultiplier": 1.2, "TamperGuardEnabled": true,
        "Required_Minimal_Game_Version": 1, "TotalCurrency": 0, "LengthLevel": 50, "SizeLevel": 5, "RvCount": 0,
        "GuardianDetected": false, "Event": [100, 200]})");
    DocValue patch = DocValue::parse(GetParam().patch);
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value().is_null())
            doc.erase(it.key());
        else
            doc[it.key()] = it.value();
    }
    std::string problem;
    const bool ok = DocumentRules::ValidConfig(doc, &problem);
    if (std::string(GetParam().problem).empty()) {
        EXPECT_TRUE(ok) << problem;
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRules,
    ::testing::Values(RuleCase{"Valid", "{}", ""},
                      RuleCase{"MissingKey", R"({"InterFreq": null})", "missing key \"InterFreq\""},
                      RuleCase{"TextForNumber", R"({"SizeLevel": "5"})",
                               "\"SizeLevel\" must be a whole number"},
                      RuleCase{"Fraction", R"({"LengthLevel": 50.5})", "\"LengthLevel\""},
                      RuleCase{"TooBig", R"({"TotalCurrency": 4294967296})", "32-bit"},
                      RuleCase{"BadList", R"({"Event": [1, "2"]})", "\"Event\" must be a list"},
                      RuleCase{"BadOptional", R"({"ClickId": 7})", "\"ClickId\" must be a text"}),
    casename::ByName{});

TEST(DocumentRules, PlayerListsMustMatchInLength) {
    DocValue doc = StoredRecord();
    std::string problem;
    EXPECT_TRUE(DocumentRules::ValidPlayer(doc, &problem)) << problem;
    doc["IsEventOnce"] = DocValue::parse("[true]");
    EXPECT_FALSE(DocumentRules::ValidPlayer(doc, &problem));
    EXPECT_NE(problem.find("as many entries"), std::string::npos);
}
