// The admin commands against the running game: what they accept, the game loads and keeps using.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/AdminCommands.h"
#include "app/DefaultConfig.h"
#include "backend/CloudSaveSystem.h"
#include "core/GameManager.h"
#include "platform/scene/GameObject.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/AntiTamperGuard.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using engine::DocValue;
using engine::EmbeddedStore;
namespace fs = std::filesystem;

namespace {
// Makes the data directory of one test; the prefix keeps its name apart from other suites'
// directories.
std::string FreshDir(const std::string& name) {
    return testfiles::MakeTempDir("admin-game-" + name);
}

// The running game with the two ways a start can end. A test waits for either one, so that a
// refused start ends the wait at once and does not run into its limit.
class Game : public testgame::TestGame {
public:
    explicit Game(const std::string& dir) : TestGame(dir) {}
    bool Started() const { return Count("version_gate") > 0; }
    bool StartupFailed() const { return LoggedError("CloudSaveSystem:"); }
    // Only starts the routine on the GameManager object and returns. The change is made while
    // frames run, so a caller has to go on with RunUntil and look for the "transaction" event.
    void Modify(ChangeList mods) {
        engine::GameObject* gm = e().scene().Find("GameManager");
        (void)gm->GetComponent<GameManager>()->StartRoutine(
            CloudSaveSystem::Instance()->SafeModify(std::move(mods)));
    }
};

// Runs the command inside the test process and returns its exit code. What it prints as normal
// output is dropped; error, when given, is overwritten with the error output even if the command
// succeeds.
int Admin(const std::string& dir, std::vector<std::string> args, std::string* error = nullptr) {
    std::ostringstream out, err;
    const int code = app::AdminCommands::Run(args, dir, out, err);
    if (error) *error = err.str();
    return code;
}

// The temporary stream is closed at the end of its statement, so the file is complete before the
// path is handed to a command. A second call for the same dir overwrites the first file.
std::string File(const std::string& dir, const DocValue& doc) {
    const std::string p = dir + "/operator.json";
    std::ofstream(p) << doc.dump();
    return p;
}

// Opens the store for this one read and closes it on return, so it shows what is on disk and not
// what a running game holds in memory.
DocValue Stored(const std::string& dir, const std::string& path) {
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
    return store.Get(path).value.fields;
}

// The assertion returns from this function only: after a failed write the test is marked failed,
// but its caller still goes on.
void Put(const std::string& dir, const std::string& path, const DocValue& fields) {
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
    // Stands for a write of the game's own, so it carries the game's seal.
    ASSERT_TRUE(store.Set(path, AntiTamperGuard::Sealed(fields, dir), false).ok());
}

// A record as an operator writes it: no texts, no version.
DocValue OperatorRecord() {
    // One threshold and one flag, so the two lists match in length; the cases below patch this
    // record to break such rules one at a time.
    return DocValue::parse(R"({"TotalCurrency": 7, "LengthLevel": 60, "SizeLevel": 6, "RvCount": 1,
        "GuardianDetected": false, "Event": [100], "IsEventOnce": [false]})");
}

// Runs the game once on dir, so that the account and its record exist; returns the user's id.
std::string FirstLaunch(const std::string& dir) {
    // The game is destroyed on return, so the caller can write to the store with no game running
    // on it. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    Game g(dir);
    EXPECT_TRUE(g.RunUntil([&] { return g.Started(); }));
    return CloudSaveSystem::userId();
}
} // namespace

TEST(AdminAndGame, ARecordSetWithoutItsTextsWhileTheGameRunsKeepsTransactionsWorking) {
    const std::string dir = FreshDir("texts");
    Game g(dir);
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    const std::string user = CloudSaveSystem::userId();
    std::string error;
    // The record is replaced after the game has started, so the transaction below has to cope with
    // a record that changed underneath it.
    ASSERT_EQ(Admin(dir, {"player", "set", user, File(dir, OperatorRecord())}, &error), 0) << error;

    g.Modify({{"TotalCurrency", 10}});
    ASSERT_TRUE(g.RunUntil([&] { return g.Count("transaction") == 1; }));
    EXPECT_EQ(g.OfKind("transaction")[0]["outcome"], "ok") << g.OfKind("transaction")[0].dump();
    // 7 from the operator's record plus 10 from the change; any other sum means the transaction
    // began from a different balance.
    EXPECT_EQ(Stored(dir, "GameData/" + user)["TotalCurrency"], 17);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, 17);
    // The operator's record has no ClickId, and after the transaction the game holds an empty text
    // for it.
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->ClickId, "");
}

struct StoredRecordCase {
    const char* name;
    // Merged by top-level key, so a list in the patch replaces the whole list and is not appended
    // to it.
    const char* patch; // merged into the operator's record
    // Expected of both sides: the command accepts the record and the game starts with it.
    bool starts;
    const char* logged; // an error line of a start-up that ends
};
using casename::PrintTo;

class StoredRecordAtStartUp : public ::testing::TestWithParam<StoredRecordCase> {};

// The record goes into the store directly before the command is tried, so the game meets it even
// when the command refuses it. The same text must then appear in the game's log and in the
// command's error.
TEST_P(StoredRecordAtStartUp, LoadsExactlyWhenTheAdminCommandAcceptsIt) {
    const std::string dir = FreshDir("record");
    const std::string user = FirstLaunch(dir);
    DocValue doc = OperatorRecord();
    doc.update(DocValue::parse(GetParam().patch));
    Put(dir, "GameData/" + user, doc);
    std::string error;
    EXPECT_EQ(Admin(dir, {"player", "set", user, File(dir, doc)}, &error) == 0, GetParam().starts) << error;

    Game g(dir);
    ASSERT_TRUE(g.RunUntil([&] { return g.Started() || g.StartupFailed(); }));
    EXPECT_EQ(g.Started(), GetParam().starts);
    if (!GetParam().starts) {
        EXPECT_TRUE(g.LoggedError(GetParam().logged));
        EXPECT_NE(error.find(GetParam().logged), std::string::npos) << error;
    }
}

// A threshold may be written as "100" or 200.0 because both are whole numbers, while 100.5 is not.
// The fractional case keeps one threshold for one flag, so the length rule cannot be what refuses
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredRecordAtStartUp,
    ::testing::Values(StoredRecordCase{"WithoutTexts", "{}", true, ""},
                      StoredRecordCase{"ThresholdsAsTextAndWholeFloat",
                                       R"({"Event": ["100", 200.0], "IsEventOnce": [false, false]})", true,
                                       ""},
                      StoredRecordCase{"FewerFlagsThanThresholds",
                                       R"({"Event": [100, 200], "IsEventOnce": [false]})", false,
                                       "\"IsEventOnce\" must have as many entries as \"Event\""},
                      StoredRecordCase{"FractionalThreshold", R"({"Event": [100.5]})", false,
                                       "\"Event\" must be a list of whole numbers"}),
    casename::ByName{});

struct ConfigCase {
    const char* name;
    const char* key;
    // JSON text, parsed before it is set, so "0" becomes the number 0 and not a string.
    const char* value;
    const char* problem;
};

class ConfigAtStartUp : public ::testing::TestWithParam<ConfigCase> {};

// Begins with the default config and changes a single key, so the refusal can only come from that
// value.
TEST_P(ConfigAtStartUp, IsRefusedByTheSameRulesAsTheAdminCommand) {
    const std::string dir = FreshDir("config");
    DocValue cfg = DocValue::parse(app::DefaultConfigText());
    cfg[GetParam().key] = DocValue::parse(GetParam().value);
    std::string error;
    EXPECT_EQ(Admin(dir, {"config", "set", File(dir, cfg)}, &error), 2);
    EXPECT_NE(error.find(GetParam().problem), std::string::npos) << error;

    Put(dir, "Data/All Data", cfg); // written past the command, as another tool might
    Game g(dir);
    ASSERT_TRUE(g.RunUntil([&] { return g.Started() || g.StartupFailed(); }));
    EXPECT_FALSE(g.Started());
    EXPECT_TRUE(g.LoggedError(GetParam().problem));
}

// 1e300 fits a double, so it parses, but it is far beyond the largest 32-bit float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigAtStartUp,
    ::testing::Values(
        ConfigCase{"InterstitialEveryZeroGameOvers", "InterFreq", "0", "\"InterFreq\" must be at least 1"},
        ConfigCase{"NegativeMultiplier", "SizeLevelMultiplier", "-1.5",
                   "\"SizeLevelMultiplier\" must be above 0"},
        ConfigCase{"MultiplierPastFloat", "LengthLevelMultiplier", "1e300",
                   "\"LengthLevelMultiplier\" must be a number within the range of a 32-bit float"}),
    casename::ByName{});
