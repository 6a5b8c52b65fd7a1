/*
 * Checks the small local settings file byte for byte, and what happens when it is absent, damaged
 * or cannot be read or written. The expected file is put together by hand from a fixed prefix,
 * three flag bytes and an end byte, so the format is tested against something other than the
 * writer itself. The fixture starts an engine on a temporary directory, which is where the static
 * Save and Load calls then work, and sorts the logged warnings and errors into two lists. Damaged
 * content is moved aside and replaced by the defaults, while a path that cannot be read as a file
 * is left as it is.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <stdlib.h>

#include "backend/LocalSaveSystem.h"
#include "platform/engine/Engine.h"
#include "platform/io/Application.h"
#include "tests/support/CaseName.h"

using namespace engine;
using namespace std::string_literals;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {
// Everything before the three flag bytes, assembled by hand.
// clang-format off
const std::string kPrefix =
    "\x00" "\x01\x00\x00\x00" "\xFF\xFF\xFF\xFF"                    // header: root 1, header -1
    "\x01\x00\x00\x00" "\x00\x00\x00\x00"                           // version 1.0
    "\x0C" "\x02\x00\x00\x00"                                       // library 2, its name
    "\x48" "PinataPlunge.Game, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null"
    "\x05" "\x01\x00\x00\x00" "\x0D" "LocalSaveData"                // class 1
    "\x03\x00\x00\x00"                                              // 3 members
    "\x0C" "showTutorial" "\x0A" "muteSounds" "\x09" "muteMusic"
    "\x00\x00\x00"                                                  // all primitive
    "\x01\x01\x01"                                                  // all Boolean
    "\x02\x00\x00\x00"s;                                            // of library 2
// clang-format on

std::string File(bool showTutorial, bool muteSounds, bool muteMusic) {
    // Each bool becomes a single byte, 0 or 1. File(true, false, false) therefore ends in the
    // bytes 01 00 00 0B.
    return kPrefix + char(showTutorial) + char(muteSounds) + char(muteMusic) + "\x0B";
}

// Has to stay below kPrefix: globals of one source file are initialised in the order of their
// definition, and this one is built from the prefix.
const std::string kDefaultsFile = File(true, false, false);

LocalSaveData Flags(bool showTutorial, bool muteSounds, bool muteMusic) {
    LocalSaveData d;
    d.showTutorial = showTutorial;
    d.muteSounds = muteSounds;
    d.muteMusic = muteMusic;
    return d;
}

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    // If the searched bytes are absent, the case would otherwise run on an undamaged file and test
    // nothing. Only the first occurrence is replaced.
    if (at == std::string::npos) throw std::logic_error("nothing to replace");
    return s.replace(at, from.size(), to);
}

struct LocalSaveSystemTest : ::testing::Test {
    // Declared first because path and the engine are initialised from it, and members are
    // initialised in the order of declaration.
    std::string dir = testfiles::MakeTempDir("local_save_test");
    std::string path = dir + "/" + Application::productName();
    Engine e{EngineOptions{.dataPath = dir}};
    std::vector<std::string> warnings, errors;
    LocalSaveSystemTest() {
        e.trace().SetListener([this](const nlohmann::json& ev) {
            if (ev["k"] != "log") return;
            if (ev["level"] == "warning") warnings.push_back(ev["text"]);
            if (ev["level"] == "error") errors.push_back(ev["text"]);
        });
    }
    ~LocalSaveSystemTest() override { fs::remove_all(dir); }
};
} // namespace

class LocalSaveFileBytes : public LocalSaveSystemTest, public ::testing::WithParamInterface<int> {};

TEST_P(LocalSaveFileBytes, FileIsHeaderLibraryClassThenTheFlagsInMemberOrder) {
    const int bits = GetParam();
    // The three low bits stand for the flags in member order. With 6, showTutorial and muteSounds
    // are on and muteMusic is off.
    const bool showTutorial = bits & 4, muteSounds = bits & 2, muteMusic = bits & 1;
    LocalSaveSystem::Save(Flags(showTutorial, muteSounds, muteMusic));
    EXPECT_EQ(testfiles::ReadAll(path), File(showTutorial, muteSounds, muteMusic));
    EXPECT_EQ(LocalSaveSystem::Load(), Flags(showTutorial, muteSounds, muteMusic));
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(errors.empty());
}

namespace {
// Each case is named after the flags it sets, in member order.
std::string FlagsSet(const ::testing::TestParamInfo<int>& info) {
    // The bits must match those the test above takes apart. For 6 the name becomes
    // ShowTutorial_MuteSounds, and 0 needs a name of its own because a test name cannot be empty.
    constexpr std::pair<int, const char*> kFlags[] = {
        {4, "ShowTutorial"}, {2, "MuteSounds"}, {1, "MuteMusic"}};
    std::string name;
    for (const auto& [bit, flag] : kFlags) {
        if (!(info.param & bit)) continue;
        if (!name.empty()) name += '_';
        name += flag;
    }
    return name.empty() ? "NoFlags" : name;
}
} // namespace

// The end of the range is excluded, so the values are 0 to 7, the eight combinations of three
// flags.
INSTANTIATE_TEST_SUITE_P(AllFlagCombinations, LocalSaveFileBytes, ::testing::Range(0, 8), FlagsSet);

TEST_F(LocalSaveSystemTest, FirstLoadCreatesTheFileWithTheDefaults) {
    ASSERT_FALSE(fs::exists(path));
    const LocalSaveData d = LocalSaveSystem::Load();
    EXPECT_TRUE(d.showTutorial);
    EXPECT_FALSE(d.muteSounds);
    EXPECT_FALSE(d.muteMusic);
    EXPECT_EQ(testfiles::ReadAll(path), kDefaultsFile);
    // The listing shows that creating the file leaves nothing else behind in the directory.
    EXPECT_EQ(testfiles::Listing(dir), std::vector<std::string>{Application::productName()});
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(LocalSaveSystemTest, LoadReadsTheFileAnewEachTime) {
    LocalSaveSystem::Save(Flags(false, false, true));
    EXPECT_EQ(LocalSaveSystem::Load(), Flags(false, false, true));
    // Writes to the file without going through Save, so a Load that answered from memory would
    // still return the flags saved before.
    testfiles::WriteRaw(path, File(false, true, false));
    EXPECT_EQ(LocalSaveSystem::Load(), Flags(false, true, false));
}

TEST_F(LocalSaveSystemTest, TogglingAFlagTwiceLeavesTheFileByteIdentical) {
    LocalSaveData d = LocalSaveSystem::Load();
    const std::string before = testfiles::ReadAll(path);
    d.muteSounds = !d.muteSounds;
    LocalSaveSystem::Save(d);
    // Shows that the first toggle reached the disk; without it, a Save that did nothing would pass
    // the final comparison.
    EXPECT_NE(testfiles::ReadAll(path), before);
    d.muteSounds = !d.muteSounds;
    LocalSaveSystem::Save(d);
    EXPECT_EQ(testfiles::ReadAll(path), before);
}

TEST_F(LocalSaveSystemTest, PathIsTheDataPathThenTheProductName) {
    EXPECT_EQ(LocalSaveSystem::GetPath(), dir + "/" + Application::productName());
    EXPECT_EQ(LocalSaveSystem::PathFor("/data", "Pinata Plunge"), "/data/Pinata Plunge");
    EXPECT_EQ(LocalSaveSystem::PathFor("/data", "Other Game"), "/data/Other Game");
}

TEST_F(LocalSaveSystemTest, SaveThatCannotWriteLogsAnErrorNamingThePath) {
    fs::create_directory(path); // a directory cannot be replaced by the file
    LocalSaveSystem::Save(Flags(false, true, true));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr(path));
    // The directory stays where it was: Save reports the failure and does not move the obstacle
    // aside.
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(LocalSaveSystemTest, UnreadableFileGivesTheDefaultsAndIsLeftAlone) {
    // A directory in place of the file makes reading fail for root as well, which taking away
    // permissions would not do.
    fs::create_directory(path);
    EXPECT_EQ(LocalSaveSystem::Load(), LocalSaveData{});
    // Fatal, because the next line reads the first element. The number of errors is left open
    // here.
    ASSERT_FALSE(errors.empty());
    EXPECT_THAT(errors[0], HasSubstr(path));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
}

struct UnusableCase {
    const char* name;
    // A std::string and not a character pointer, since the contents include zero bytes that would
    // end a C string early.
    std::string bytes;
};
using casename::PrintTo;

class LocalSaveUnusableFile : public LocalSaveSystemTest,
                              public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(LocalSaveUnusableFile, GivesTheDefaultsRewritesThemAndKeepsTheBadFileAside) {
    const std::string& bad = GetParam().bytes;
    testfiles::WriteRaw(path, bad);
    EXPECT_EQ(LocalSaveSystem::Load(), LocalSaveData{});
    EXPECT_EQ(testfiles::ReadAll(path), kDefaultsFile);
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt"), bad);
    const std::string name = Application::productName();
    EXPECT_EQ(testfiles::Listing(dir), (std::vector<std::string>{name, name + ".corrupt"}));
    // Exactly one warning and no error: damage that Load can recover from is logged at the lower
    // level.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr(path));
    EXPECT_TRUE(errors.empty());
}

// Every case but the empty one starts from a file of non-default flags, so defaults are not luck.
const std::string kNonDefault = File(false, true, true);

// Truncated loses the last flag and the end byte. The replaced class and member names are as long
// as the originals, so the length bytes before them stay right and the reader has to compare the
// names themselves to notice the difference.
INSTANTIATE_TEST_SUITE_P(
    Files, LocalSaveUnusableFile,
    ::testing::Values(
        UnusableCase{"Damaged", Replaced(kNonDefault, "\x00\x00\x00\x01\x01\x01"s, std::string(6, '\xEE'))},
        UnusableCase{"Truncated", kNonDefault.substr(0, kNonDefault.size() - 2)}, UnusableCase{"Empty", ""},
        UnusableCase{"ForeignText", "showTutorial=false\nmuteSounds=true\n"},
        UnusableCase{"AnotherClass", Replaced(kNonDefault, "LocalSaveData", "OtherSaveData")},
        UnusableCase{"AnotherMemberName", Replaced(kNonDefault, "muteMusic", "muteVoice")},
        UnusableCase{"MemberOfAnotherType", Replaced(kPrefix, "\x01\x01\x01"s, "\x01\x01\x08"s) +
                                                "\x00\x01"s + "\x01\x00\x00\x00\x0B"s},
        UnusableCase{"BooleanByteOtherThanZeroOrOne", kPrefix + "\x00\x01\x02\x0B"s}),
    casename::ByName{});

// The second file gets the suffix .corrupt.1 because .corrupt is taken; the copy kept earlier must
// not be overwritten.
TEST_F(LocalSaveSystemTest, ASecondDamagedFileIsKeptBesideTheFirst) {
    testfiles::WriteRaw(path, "first");
    (void)LocalSaveSystem::Load();
    testfiles::WriteRaw(path, "second");
    (void)LocalSaveSystem::Load();
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt"), "first");
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt.1"), "second");
    EXPECT_EQ(testfiles::ReadAll(path), kDefaultsFile);
}

TEST_F(LocalSaveSystemTest, SaveMovesAnUnreadableFileAsideInsteadOfWritingOverIt) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a mode-000 file all the same";
    const std::string kept = File(false, true, true);
    testfiles::WriteRaw(path, kept);
    ::chmod(path.c_str(), 0);
    // Moving a file needs write permission on its directory and not on the file, so Save can put
    // it aside although it cannot read it. The mode is restored afterwards only so that the test
    // can compare the contents.
    LocalSaveSystem::Save(LocalSaveData{});
    ::chmod((path + ".corrupt").c_str(), 0600);
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt"), kept);
    EXPECT_EQ(testfiles::ReadAll(path), kDefaultsFile);
}
