/*
 * Checks that Prefs keeps typed values in a JSON file, and what happens when that file is absent,
 * damaged or holds values of other types. The fixture gives a test its own temporary directory and
 * an engine whose data path is that directory, and it collects the errors logged through the
 * engine's trace. A test either writes the file by hand and then opens Prefs on it, or sets values
 * and reads the file back, through a second Prefs or as raw text.
 */
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

#include "platform/engine/Engine.h"
#include "platform/io/Prefs.h"
#include "tests/support/CaseName.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {
// Members are initialised in this order, so dir must come before file and e, which are both built
// from it.
struct PrefsTest : ::testing::Test {
    std::string dir = testfiles::MakeTempDir("prefs_test");
    std::string file = dir + "/prefs.json";
    Engine e{EngineOptions{.dataPath = dir}};
    std::vector<std::string> errors;
    PrefsTest() {
        e.trace().SetListener([this](const nlohmann::json& ev) {
            if (ev["k"] == "log" && ev["level"] == "error") errors.push_back(ev["text"]);
        });
    }
    ~PrefsTest() override { fs::remove_all(dir); }
};
} // namespace

TEST_F(PrefsTest, ValuesSurviveAReloadWithTheirTypes) {
    {
        Prefs p(file);
        // The literal is split because a hex escape takes in all the hex digits that follow:
        // unsplit, the first a of "ata" would be read as part of \xb1.
        p.SetString("name", "Pi\xc3\xb1"
                            "ata \"quoted\"");
        p.SetInt("best", -42);
        p.SetFloat("volume", 0.1f);
        p.SetInt("gone", 7);
        p.DeleteKey("gone");
    }
    Prefs again(file);
    EXPECT_EQ(again.GetString("name"), "Pi\xc3\xb1"
                                       "ata \"quoted\"");
    EXPECT_EQ(again.GetInt("best"), -42);
    EXPECT_EQ(again.GetFloat("volume"), 0.1f);
    EXPECT_EQ(again.GetFloat("best"), -42.0f); // an int reads as a float
    EXPECT_EQ(again.GetInt("volume", 5), 5);   // but not the other way round
    EXPECT_EQ(again.GetString("best", "none"), "none");
    EXPECT_FALSE(again.HasKey("gone"));
    EXPECT_EQ(testfiles::Listing(dir), std::vector<std::string>{"prefs.json"}); // no temp files left behind
    EXPECT_TRUE(errors.empty());
}

TEST_F(PrefsTest, MissingFileGivesDefaultsAndNothingIsCreatedUntilASet) {
    const std::string nested = dir + "/not/yet/prefs.json";
    Prefs p(nested);
    EXPECT_EQ(p.GetString("name", "anon"), "anon");
    EXPECT_EQ(p.GetInt("best", 3), 3);
    EXPECT_EQ(p.GetFloat("volume", 0.5f), 0.5f);
    EXPECT_FALSE(p.HasKey("best"));
    p.DeleteKey("best");
    EXPECT_TRUE(testfiles::Listing(dir).empty());

    p.SetInt("best", 9);
    // Read while p is still alive, so SetInt itself must have made the missing directories and
    // written the file.
    EXPECT_EQ(nlohmann::json::parse(testfiles::ReadAll(nested)), nlohmann::json({{"best", 9}}));
    // The new directory is open to its owner alone, mode 0700; the mask drops the set-id and
    // sticky bits.
    EXPECT_EQ(fs::status(dir + "/not/yet").permissions() & fs::perms::all, fs::perms::owner_all);
}

struct DamageCase {
    const char* name;
    const char* content;
};
using casename::PrintTo;

class PrefsDamageTest : public PrefsTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(PrefsDamageTest, DamagedFileIsMovedAsideWithAnErrorAndPrefsStartEmpty) {
    const std::string damaged = GetParam().content;
    // The engine already exists here, so the test relies on its Prefs reading the file no earlier
    // than the Current() call.
    testfiles::WriteRaw(file, damaged);
    Prefs& p = Prefs::Current(); // the engine's, on <dataPath>/prefs.json
    EXPECT_FALSE(p.HasKey("best"));
    EXPECT_EQ(p.GetInt("best", 1), 1);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("damaged"), std::string::npos) << errors.front();
    EXPECT_EQ(testfiles::ReadAll(file + ".corrupt"), damaged);
    EXPECT_FALSE(fs::exists(file));

    p.SetInt("best", 2);
    EXPECT_EQ(Prefs(file).GetInt("best"), 2);
    EXPECT_EQ(testfiles::ReadAll(file + ".corrupt"), damaged);
}

// Array and String are valid JSON but not an object with keys, so they count as damage too.
INSTANTIATE_TEST_SUITE_P(Files, PrefsDamageTest,
                         ::testing::Values(DamageCase{"NotJson", "best=3"},
                                           DamageCase{"Truncated", "{\"best\": 3,"},
                                           DamageCase{"Array", "[1, 2, 3]"}, DamageCase{"Empty", ""},
                                           DamageCase{"String", "\"best\""}),
                         casename::ByName{});

TEST_F(PrefsTest, EarlierDamagedCopyIsKeptWhenAnotherIsMovedAside) {
    testfiles::WriteRaw(file + ".corrupt", "first");
    // With .corrupt already taken, this one has to go to .corrupt.1 and overwrite nothing.
    testfiles::WriteRaw(file, "second");
    Prefs p(file);
    EXPECT_FALSE(p.HasKey("x"));
    EXPECT_EQ(testfiles::ReadAll(file + ".corrupt"), "first");
    EXPECT_EQ(testfiles::ReadAll(file + ".corrupt.1"), "second");
}

TEST_F(PrefsTest, ValuesOfOtherTypesInTheFileAreKeptWhenSaving) {
    testfiles::WriteRaw(file, R"({"flags": [1, 2], "on": true, "best": 4})");
    Prefs p(file);
    // A boolean is not converted to an int, so the fallback -1 comes back.
    EXPECT_EQ(p.GetInt("on", -1), -1);
    p.SetInt("best", 5);
    EXPECT_EQ(nlohmann::json::parse(testfiles::ReadAll(file)),
              nlohmann::json::parse(R"({"flags": [1, 2], "on": true, "best": 5})"));
}

TEST_F(PrefsTest, ValuesThatCannotBeStoredAreRefusedAndChangeNothing) {
    Prefs p(file);
    p.SetFloat("volume", 0.75f);
    const std::string before = testfiles::ReadAll(file);
    // JSON has no NaN or infinity, and the bytes ff fe below are not valid UTF-8. The three calls
    // log one error each and leave both the values in memory and the file as they were.
    p.SetFloat("volume", std::numeric_limits<float>::quiet_NaN());
    p.SetFloat("volume", std::numeric_limits<float>::infinity());
    p.SetString("name", "\xff\xfe");
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(p.GetFloat("volume"), 0.75f);
    EXPECT_FALSE(p.HasKey("name"));
    EXPECT_EQ(testfiles::ReadAll(file), before);
}
