/*
 * Drives the game's start-up, saving and connection handling against an embedded store in a
 * temporary directory, with a local reachability server standing for the network. A test usually
 * prepares documents with Put, builds a Game on that directory, runs frames until a condition
 * holds, and then compares three views of the result: the lines the game traced, the stored
 * document read back through Stored, and the static state of CloudSaveSystem and DataSyncBuffer.
 * Setting the server's status to 503 or 200 takes the network away or gives it back. The user id,
 * the transaction flag and the overlay flag are static, so a new launch on the same directory
 * begins after the previous Game has been destroyed.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/DefaultConfig.h"
#include "app/Launcher.h"
#include "backend/ChangeOutbox.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DataSyncBuffer.h"
#include "backend/SystemMaster.h"
#include "core/GameManager.h"
#include "core/UpgradeModel.h"
#include "platform/engine/Engine.h"
#include "platform/io/Application.h"
#include "platform/ui/Text.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/EmbeddedStore.h"
#include "services/AntiTamperGuard.h"
#include "tests/support/CaseName.h"
#include "tests/support/PlayerRecord.h"
#include "tests/support/ReachabilityServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// The process id keeps test processes running side by side apart, and the counter keeps calls
// within one process apart. Removing the directory first clears what an earlier process with the
// same id may have left there.
std::string FreshDir(const std::string& name) {
    static int counter = 0;
    fs::path p = fs::path(::testing::TempDir()) /
                 ("backend-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

// Parsed anew on each call, so a test can change or erase keys in its copy without touching
// another test's configuration.
DocValue Config() {
    return DocValue::parse(app::DefaultConfigText());
}

// The game's scene on a data directory of its own, with the reachability checks going to pingUrl.
class Game : public testgame::TestGame {
public:
    // With seedConfig false the test has to store "Data/All Data" itself, as StartupFailure does.
    // An empty pingUrl is passed on as the setting's value, for tests that need no control over
    // the network.
    explicit Game(const std::string& dataPath, const std::string& pingUrl = "", bool seedConfig = true)
        : TestGame({.dataPath = dataPath,
                    .settings = {{"ping.url", pingUrl}},
                    .seedConfig = seedConfig,
                    .yieldToNetwork = true}) {}
};

// Opens a store of its own on the game's files, so it shows what was committed and not what the
// game holds in memory. A failed read and a missing document both come back as a null value, which
// then fails the comparison with the expected field.
DocValue Stored(const std::string& dataPath, const std::string& path) {
    EmbeddedStore store(EmbeddedStore::DefaultPath(dataPath));
    auto r = store.Get(path);
    return r.ok() && r.value.exists ? r.value.fields : DocValue();
}

// Tests that erase a key and put the document back rely on this write replacing the whole
// document. The assertion leaves this helper and not the calling test, so after a failed write the
// test still runs on, already marked as failed.
void Put(const std::string& dataPath, const std::string& path, const DocValue& fields) {
    EmbeddedStore store(EmbeddedStore::DefaultPath(dataPath));
    // Stands for a write of the game's own, so it carries the game's seal.
    ASSERT_TRUE(store.Set(path, AntiTamperGuard::Sealed(fields, dataPath), false).ok());
}

// The user id is static: the path follows whoever signed in last in this process, and it can still
// be used once that Game is gone. A sign-in has to come first.
std::string PlayerPath() {
    return "GameData/" + CloudSaveSystem::userId();
}

} // namespace

// The first launch stays offline for 600 frames and must leave no trace of a sign-in; the first
// good ping then carries it through to the menu. The second launch, on the same directory, must
// find both the account and the document.
TEST(Startup, WithoutNetworkNobodySignsInAndTheFirstGoodPingStartsTheGame) {
    ReachabilityServer net;
    net.status = 503;
    const std::string dir = FreshDir("first");
    {
        // This block ends the first launch before the second one opens the same directory; what
        // the second finds can then come only from disk.
        Game g(dir, net.url());
        g.RunFrames(600); // several ping cycles
        EXPECT_EQ(g.Count("sign_in"), 0);
        EXPECT_EQ(g.Count("overlay"), 0);
        EXPECT_TRUE(g.Visible("Connection"));
        // No account file yet: the account is not made ahead of time and held back until the
        // network answers.
        EXPECT_FALSE(fs::exists(fs::path(dir) / "account.json"));

        net.status = 200;
        ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
        EXPECT_TRUE(g.OfKind("version_gate")[0]["passed"].get<bool>());
        EXPECT_EQ(g.Count("sign_in"), 1);
        EXPECT_TRUE(g.Logged("No existing GameData Found. Creating New with All Data Defaults.."));
        EXPECT_TRUE(g.Visible("Menu"));
        EXPECT_FALSE(g.Visible("Connection"));
        // Read from the store: by the time the game counts as started, the new player's document
        // must already be written there.
        DocValue doc = Stored(dir, PlayerPath());
        EXPECT_EQ(doc["LengthLevel"], 50);
        EXPECT_EQ(doc["SizeLevel"], 5);
        EXPECT_EQ(doc["TotalCurrency"], 0);
        EXPECT_EQ(doc["IsEventOnce"], DocValue::parse("[false,false,false,false,false]"));
        EXPECT_EQ(doc["CurrentUserVersion"], Application::buildNumber());
    }
    // Copied now, because the second launch sets the static user id again and the comparison below
    // needs the earlier value.
    const std::string firstUser = CloudSaveSystem::userId();
    Game again(dir, net.url());
    ASSERT_TRUE(again.RunUntil([&] { return again.Started(); }));
    EXPECT_EQ(again.Count("sign_in"), 0); // the kept account: no sign-in request
    EXPECT_TRUE(again.Logged("Existing User GameData Found"));
    EXPECT_EQ(CloudSaveSystem::userId(), firstUser);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->LengthLevel, 50);
}

// The name becomes the test's suffix through casename::ByName. With build number N, an offset of 1
// demands N + 1 and is refused, while 0 and -1 demand N and N - 1 and pass.
struct GateCase {
    const char* name;
    int versionOffset; // required version minus ours
    bool passes;
};
using casename::PrintTo;
using testrecord::Player;

class VersionGate : public ::testing::TestWithParam<GateCase> {};

// Started holds in the refused case too, so it means that start-up has reached its end and not
// that the menu is up. The same three checks serve both outcomes, with the expected value flipped
// by passes.
TEST_P(VersionGate, EqualPassesAndHigherShowsOnlyTheUpdateScreen) {
    ReachabilityServer net;
    const std::string dir = FreshDir("gate");
    DocValue cfg = Config();
    cfg["Required_Minimal_Game_Version"] = Application::buildNumber() + GetParam().versionOffset;
    // Stored before the Game is built so that start-up reads this requirement. The test relies on
    // the game's own seeding leaving a configuration that is already there alone.
    Put(dir, "Data/All Data", cfg);
    Game g(dir, net.url());
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    EXPECT_EQ(g.Visible("Menu"), GetParam().passes);
    EXPECT_EQ(g.Visible("RequestUserToUpdateApplication"), !GetParam().passes);
    EXPECT_EQ(SystemMaster::dataUpdateState == SystemMaster::DataUpdateState::updated, GetParam().passes);
    if (!GetParam().passes) {
        // Losing the network behind the update screen must change nothing: 400 frames cover more
        // than one ping cycle, and a refused game must neither raise the overlay nor move on to
        // the menu.
        net.status = 503;
        g.RunFrames(400);
        EXPECT_EQ(g.Count("overlay"), 0);
        EXPECT_FALSE(g.Visible("Menu"));
        EXPECT_TRUE(g.Visible("RequestUserToUpdateApplication"));
        EXPECT_FALSE(g.Logged("Data Updated Successfuly"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionGate,
                         ::testing::Values(GateCase{"Equal", 0, true}, GateCase{"Lower", -1, true},
                                           GateCase{"OneHigher", 1, false}),
                         casename::ByName{});

// The two steps are plain function pointers, so their lambdas cannot capture anything and receive
// the directory and the game as arguments. damage runs right after the Game is built, mend once
// the failed start has been checked.
struct BrokenChain {
    const char* name;
    const char* logLine;
    // Damages the start, and mends it afterwards.
    void (*damage)(const std::string& dir, Game& g);
    void (*mend)(const std::string& dir, Game& g);
};

class StartupFailure : public ::testing::TestWithParam<BrokenChain> {};

// Each case breaks a different link of start-up and waits for the log line that names it. Nothing
// asks for the second attempt: after mend the test just runs frames, so the retry has to come from
// a later ping.
TEST_P(StartupFailure, EndsTheChainWithItsLogLineWritesNothingAndALaterPingTriesAgain) {
    const std::string dir = FreshDir("broken");
    {
        // A user with a document, so that "writes nothing" can be checked on it too.
        DocValue cfg = Config();
        Put(dir, "Data/All Data", cfg);
    }
    // Seeding is off, otherwise a configuration the case has deleted or cut short could be filled
    // in again by the test game.
    Game g(dir, "", false);
    GetParam().damage(dir, g);
    ASSERT_TRUE(g.RunUntil([&] { return g.Logged(GetParam().logLine); })) << GetParam().logLine;
    // Some frames beyond the log line, so that a chain which logged its error and still went on
    // would show up in the checks below.
    g.RunFrames(20);
    EXPECT_FALSE(g.Started());
    EXPECT_TRUE(g.Visible("Connection"));
    // Counts the writes the game itself traced. The damage and mend steps write through a store of
    // their own and do not appear here.
    EXPECT_EQ(g.Count("doc_write"), 0);
    EXPECT_FALSE(SystemMaster::updateInProgressForTests());
    GetParam().mend(dir, g);
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    EXPECT_TRUE(g.Visible("Menu"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(BrokenChain{"MissingConfiguration", "CloudSaveSystem: Default data document not found.",
                                  [](const std::string& dir, Game&) {
                                      EmbeddedStore(EmbeddedStore::DefaultPath(dir)).Delete("Data/All Data");
                                  },
                                  [](const std::string& dir, Game&) { Put(dir, "Data/All Data", Config()); }},
                      BrokenChain{"ConfigurationWithoutAKey", "CloudSaveSystem: Error applying default data",
                                  [](const std::string& dir, Game&) {
                                      DocValue cfg = Config();
                                      // One missing key is enough to fail: the document itself is
                                      // found, so this case gets past the lookup that
                                      // MissingConfiguration stops at.
                                      cfg.erase("WithoutEnemiesFreq");
                                      Put(dir, "Data/All Data", cfg);
                                  },
                                  [](const std::string& dir, Game&) { Put(dir, "Data/All Data", Config()); }},
                      BrokenChain{"PlayerWithoutAField", "CloudSaveSystem: Cannot build the save data",
                                  [](const std::string& dir, Game& g) {
                                      // Sign in first so the player's document has a name, then store a
                                      // broken one.
                                      bool done = false;
                                      // The document's path contains the user id, which exists
                                      // only after a sign-in, so the case signs in ahead of the
                                      // game's own start-up.
                                      g.e().backend()->SignInAnonymously([&](BackendResult<BackendUser> r) {
                                          ASSERT_TRUE(r.ok());
                                          // LengthLevel is the field left out. The mend step adds
                                          // just that one, with 70, and start-up then succeeds.
                                          DocValue broken = DocValue::parse(
                                              R"({"TotalCurrency": 5, "SizeLevel": 5, "RvCount": 0,
                                "GuardianDetected": false, "Event": [], "IsEventOnce": []})");
                                          Put(dir, "GameData/" + r.value.userId, broken);
                                          done = true;
                                      });
                                      // The callback writes to a local by reference, so this
                                      // function must not return before it has run.
                                      ASSERT_TRUE(g.RunUntil([&] { return done; }));
                                  },
                                  [](const std::string& dir, Game& g) {
                                      DocValue doc = Stored(dir, PlayerPath());
                                      doc["LengthLevel"] = 70;
                                      Put(dir, PlayerPath(), doc);
                                      (void)g;
                                  }},
                      BrokenChain{"WrongTargetEventVariable", "Target Event Variable set incorrect.",
                                  [](const std::string&, Game&) {
                                      // Matches no field of the record, since the field is spelled
                                      // LengthLevel. The stored documents are sound in this case;
                                      // only the component's setting is wrong.
                                      CloudSaveSystem::Instance()->TargetEventVariable = "Lenght";
                                  },
                                  [](const std::string&, Game&) {
                                      CloudSaveSystem::Instance()->TargetEventVariable = "LengthLevel";
                                  }}),
    casename::ByName{});

// Gives each test a fresh directory, a reachability server that can be switched off, and a game
// that has finished start-up with a known record. The parameterised suites below build on it too.
class Transactions : public ::testing::Test {
protected:
    // The order matters: configuration first, then the game, then a sign-in to learn the user id,
    // then the record, and only then the wait for start-up, which must find the record in place. A
    // null player skips the sign-in and leaves a new player with default data.
    void StartWith(DocValue player) {
        dir = FreshDir("txn");
        Put(dir, "Data/All Data", Config());
        game = std::make_unique<Game>(dir, net.url());
        if (!player.is_null()) {
            // Sign in and store the record before the game loads it.
            bool done = false;
            // The captured locals are used when the sign-in completes, some frames later; the wait
            // below keeps them alive until then.
            game->e().backend()->SignInAnonymously([&](BackendResult<BackendUser> r) {
                Put(dir, "GameData/" + r.value.userId, player);
                done = true;
            });
            ASSERT_TRUE(game->RunUntil([&] { return done; }));
        }
        ASSERT_TRUE(game->RunUntil([&] { return game->Started(); }));
    }
    DocValue Record() { return Stored(dir, PlayerPath()); }
    // Names in the order they were traced, so a comparison with a list checks the firing order as
    // well as the set.
    std::vector<std::string> Milestones() {
        std::vector<std::string> names;
        for (auto& j : game->OfKind("attribution_event"))
            names.push_back(j["name"]);
        return names;
    }

    ReachabilityServer net;
    std::string dir;
    // Declared last and therefore destroyed first, while the server it pings and the directory
    // path still exist.
    std::unique_ptr<Game> game;
};

// All three calls are made before any frame runs, so the second and third have to queue. The
// stored 500 becomes 510 and then 530: had the second started from the value loaded at launch, it
// would have written 520.
TEST_F(Transactions, RunOneAfterAnotherEachAddingToWhatThePreviousWrote) {
    StartWith(Player(60, "[]", "[]"));
    game->Modify({{"TotalCurrency", 10}});
    game->Modify({{"TotalCurrency", 20}, {"AdNetwork", "organic"}});
    // One list with an unknown field, a real change and an empty value: the unknown name must not
    // be added to the record, and neither it nor the empty value may stop RvCount from being
    // counted.
    game->Modify({{"NoSuchField", 7}, {"RvCount", 1}, {"SizeLevel", DocValue()}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 3; }));
    auto txns = game->OfKind("transaction");
    EXPECT_EQ(txns[0]["record"]["TotalCurrency"], 510);
    EXPECT_EQ(txns[1]["record"]["TotalCurrency"], 530);
    DocValue rec = Record();
    EXPECT_EQ(rec["TotalCurrency"], 530);
    EXPECT_EQ(rec["AdNetwork"], "organic");
    EXPECT_EQ(rec["RvCount"], 1);
    EXPECT_EQ(rec["SizeLevel"], 5); // a pair with no value changes nothing
    EXPECT_FALSE(rec.contains("NoSuchField"));
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, 530);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->AdNetwork, "organic");
}

// The overlay and the stopped clock are checked straight after the call, with no frame in between:
// the hold begins with Modify itself.
TEST_F(Transactions, TheOverlayHoldsFromTheTurnToTheEndAndIgnoresAReleaseInBetween) {
    StartWith(Player(60, "[]", "[]"));
    game->Modify({{"TotalCurrency", 5}});
    EXPECT_TRUE(DataSyncBuffer::synchronizing);
    EXPECT_EQ(game->e().clock().timeScale(), 0.0f);
    DataSyncBuffer::Instance()->SetSynchronizationState(false); // as a ping would
    EXPECT_TRUE(DataSyncBuffer::synchronizing);
    EXPECT_TRUE(game->Visible("SyncOverlay"));
    ASSERT_TRUE(game->RunUntil([&] { return !CloudSaveSystem::inTransaction; }));
    EXPECT_FALSE(DataSyncBuffer::synchronizing);
    EXPECT_EQ(game->e().clock().timeScale(), 1.0f);
    EXPECT_FALSE(game->Visible("SyncOverlay"));
    // Exactly one "on" and one "off": the release that was ignored in the middle must not leave a
    // line in the trace either.
    auto overlay = game->OfKind("overlay");
    ASSERT_EQ(overlay.size(), 2u);
    EXPECT_TRUE(overlay[0]["on"].get<bool>());
    EXPECT_FALSE(overlay[1]["on"].get<bool>());
}

// The network goes only after start-up, so it is the transaction that has to wait, with its change
// unwritten, until a ping succeeds.
TEST_F(Transactions, WithoutNetworkTheBankingWaitsBehindTheOverlayAndIsAppliedOnce) {
    StartWith(Player(60, "[]", "[]"));
    net.status = 503;
    game->Modify({{"TotalCurrency", 120}});
    game->RunFrames(400);
    EXPECT_TRUE(DataSyncBuffer::synchronizing);
    EXPECT_EQ(game->Transactions(), 0);
    EXPECT_EQ(Record()["TotalCurrency"], 500);
    net.status = 200;
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    // A further 400 frames give a second application time to show: the total must stay at 500 +
    // 120 = 620 and not reach 740.
    game->RunFrames(400);
    EXPECT_EQ(Record()["TotalCurrency"], 620);
    EXPECT_EQ(game->Transactions(), 1);
    EXPECT_FALSE(DataSyncBuffer::synchronizing);
    // The guard is on by default: an offline stretch that syncs later is no reason to intervene.
    EXPECT_EQ(game->Count("tamper_found"), 0);
    EXPECT_EQ(Record()["GuardianDetected"], false);
}

// The threshold counts as reached when it is equalled: 90 + 10 = 100 fires the first event and
// sets its flag. The next step to 110 is still past 100, but the flag is set, and 200 is not
// reached.
TEST_F(Transactions, AMilestoneFiresOnceWhenTheLengthLevelReachesItsThreshold) {
    StartWith(Player(90, "[100, 200]", "[false, false]"));
    game->Modify({{"TotalCurrency", -100}, {"LengthLevel", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_EQ(Milestones(), std::vector<std::string>{"wk_Player_Reached_100_lengthlevel"});
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[true, false]"));
    game->Modify({{"TotalCurrency", -100}, {"LengthLevel", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 2; }));
    EXPECT_EQ(Milestones().size(), 1u);
    EXPECT_EQ(Record()["LengthLevel"], 110);
}

// At 250 the thresholds 100 and 200 are already passed with their flags unset, yet a currency
// change leaves them alone. The step to 260 changes LengthLevel and fires both, lowest index
// first, while 300 stays open.
TEST_F(Transactions, SeveralThresholdsFireInIndexOrderAndACurrencyChangeFiresNone) {
    StartWith(Player(250, "[100, 200, 300]", "[false, false, false]"));
    game->Modify({{"TotalCurrency", 120}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_TRUE(Milestones().empty());
    game->Modify({{"LengthLevel", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 2; }));
    EXPECT_EQ(Milestones(), (std::vector<std::string>{"wk_Player_Reached_100_lengthlevel",
                                                      "wk_Player_Reached_200_lengthlevel"}));
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[true, true, false]"));
    // Sent events are kept durably with their user (written by the backend's worker).
    game->e().backend()->WaitIdle();
    // The game is still running here; a second store on the same files shows that the events
    // reached disk and not just the trace.
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
    auto events = store.ListEvents("attribution");
    ASSERT_TRUE(events.ok());
    ASSERT_EQ(events.value.size(), 2u);
    EXPECT_EQ(events.value[0].data["user"], CloudSaveSystem::userId());
}

// The values are 64 bits wide so that a delta beyond the 32-bit range can be written down at all,
// as in AHugeDelta.
struct SaturationCase {
    const char* name;
    int64_t stored, delta, expected;
};
// Transactions already is a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Saturation : public Transactions, public ::testing::WithParamInterface<SaturationCase> {};

// An overflowing sum is held at the limit and still counts as a success: 2147483640 + 100 would be
// 2147483740 and is stored as 2147483647. RvCount stands before the currency in the list and must
// be written with it.
TEST_P(Saturation, ASumPastThe32BitRangeHoldsAtItsEndAndTheRestOfTheListStillApplies) {
    DocValue p = Player(60, "[]", "[]");
    p["TotalCurrency"] = GetParam().stored;
    StartWith(p);
    // A watched triple near the limit: its RvCount must count too.
    game->Modify({{"RvCount", 1}, {"TotalCurrency", GetParam().delta}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_EQ(game->OfKind("transaction")[0]["outcome"], "ok");
    EXPECT_EQ(Record()["TotalCurrency"], GetParam().expected);
    EXPECT_EQ(Record()["RvCount"], 1);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, GetParam().expected);
    EXPECT_FALSE(CloudSaveSystem::inTransaction);
    EXPECT_FALSE(DataSyncBuffer::synchronizing);
}

// ExactlyTheTop reaches the limit without passing it, 2147483547 + 100 = 2147483647, and so marks
// the edge between an ordinary sum and one that is held.
INSTANTIATE_TEST_SUITE_P(Cases, Saturation,
                         ::testing::Values(SaturationCase{"AboveTheTop", 2147483640, 100, 2147483647},
                                           SaturationCase{"BelowTheBottom", -2147483640, -100, -2147483648LL},
                                           SaturationCase{"AHugeDelta", 5, 9000000000LL, 2147483647},
                                           SaturationCase{"ExactlyTheTop", 2147483547, 100, 2147483647}),
                         casename::ByName{});

// The document is deleted after start-up, when the game already has the record in memory. The
// transaction must fail on the missing document and not write it anew from that copy.
TEST_F(Transactions, AMissingPlayerDocumentFailsTheTransaction) {
    StartWith(Player(60, "[]", "[]"));
    EmbeddedStore(EmbeddedStore::DefaultPath(dir)).Delete(PlayerPath());
    game->Modify({{"TotalCurrency", 1}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_TRUE(game->Logged("Transaction Failed."));
    EXPECT_NE(game->OfKind("transaction")[0]["error"].get<std::string>().find("GameData not available"),
              std::string::npos);
}

// --- changes that cannot be applied at once -------------------------------------------------------

namespace {
// An operator's edit the record's rules reject: no transaction can build a record from it.
void BreakRecord(const std::string& dir) {
    // Put seals the document again, so what makes the transaction fail is the text in a
    // true-or-false field and not a seal that no longer fits.
    DocValue doc = Stored(dir, PlayerPath());
    doc["GuardianDetected"] = "maybe";
    Put(dir, PlayerPath(), doc);
}
// Changes just the broken field and keeps the rest as stored, so a total read afterwards reflects
// the transactions alone.
void MendRecord(const std::string& dir) {
    DocValue doc = Stored(dir, PlayerPath());
    doc["GuardianDetected"] = false;
    Put(dir, PlayerPath(), doc);
}
std::string OutboxDir(const std::string& dir) {
    return dir + "/outbox";
}
// Counts the change files, one per kept change; sequence.json lives in the same directory but is
// not a change. A directory that does not exist yet counts as empty.
size_t OutboxFiles(const std::string& dir) {
    if (!fs::exists(OutboxDir(dir))) return 0;
    size_t n = 0;
    for (auto& f : fs::directory_iterator(OutboxDir(dir)))
        n += f.path().extension() == ".json" && f.path().filename() != "sequence.json";
    return n;
}
// Positions in the trace of the lines of one kind, for comparing their order.
std::vector<size_t> Positions(const Game& g, const char* kind) {
    std::vector<size_t> at;
    for (size_t i = 0; i < g.trace.size(); ++i)
        if (g.trace[i]["k"] == kind) at.push_back(i);
    return at;
}

// Transactions() counts attempts, including failed retries; this separates them by how they ended.
int Outcomes(const Game& g, const char* outcome) {
    int n = 0;
    for (auto& t : g.OfKind("transaction"))
        n += t["outcome"] == outcome;
    return n;
}
} // namespace

// Follows one earned change through failure, retry and success. While the record is broken it must
// survive on disk with the sign showing; once mended it must be added a single time and its file
// removed.
TEST_F(Transactions, AFailedBankingStaysPendingOnDiskShowsTheSignAndIsAppliedOnceWhenTheCauseGoes) {
    StartWith(Player(60, "[]", "[]"));
    BreakRecord(dir);
    game->Modify({{"TotalCurrency", 4680}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_TRUE(game->Logged("Transaction Failed."));
    EXPECT_TRUE(game->OfKind("transaction")[0]["pending"].get<bool>());
    EXPECT_EQ(OutboxFiles(dir), 1u);
    EXPECT_TRUE(game->Visible("SavingPending"));
    EXPECT_TRUE(CloudSaveSystem::Instance()->savingPending());
    // The sign is traced when it changes: one line so far, although the change stays pending
    // through the retry that follows.
    ASSERT_EQ(game->Count("saving_pending"), 1);
    // Retried while the record stays broken, and kept each time.
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 2; }, 600));
    EXPECT_EQ(Outcomes(*game, "failed"), 2);
    EXPECT_EQ(Record()["TotalCurrency"], 500);

    MendRecord(dir);
    ASSERT_TRUE(game->RunUntil([&] { return Outcomes(*game, "ok") == 1; }, 2000));
    // Long enough for another retry to happen: an entry left in the outbox would be applied again
    // and the total would pass 5180.
    game->RunFrames(600);
    EXPECT_EQ(Outcomes(*game, "ok"), 1);
    EXPECT_EQ(Record()["TotalCurrency"], 500 + 4680);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, 500 + 4680);
    EXPECT_EQ(OutboxFiles(dir), 0u);
    EXPECT_FALSE(game->Visible("SavingPending"));
    EXPECT_FALSE(game->OfKind("saving_pending").back()["on"].get<bool>());
    EXPECT_FALSE(DataSyncBuffer::synchronizing);
}

TEST_F(Transactions, AnEarnedChangeIsPromisedOnDiskOnlyOnceItsFileIsThereAndBeforeItIsSaved) {
    StartWith(Player(60, "[]", "[]"));
    std::vector<bool> fileThere; // when each promise went out
    // This takes the place of the listener that fills the game's trace, so it has to append each
    // line itself, or Transactions() and OfKind() would see nothing new. Looking for the file
    // inside the listener catches the state at the moment of the promise.
    game->e().trace().SetListener([&, g = game.get()](const nlohmann::json& j) {
        if (j["k"] == "change_kept")
            fileThere.push_back(fs::exists(OutboxDir(dir) + "/" + j["id"].get<std::string>() + ".json"));
        g->trace.push_back(j);
    });
    game->Modify({{"TotalCurrency", 10}});
    game->Modify({{"RvCount", 1}}); // waits for the slot
    // The result is kept and not asserted yet, because the listener refers to locals of this test.
    // It must be replaced before a failed assertion can leave the function while the game is still
    // alive.
    const bool done = game->RunUntil([&] { return game->Transactions() == 2; });
    game->e().trace().SetListener([g = game.get()](const nlohmann::json& j) { g->trace.push_back(j); });
    ASSERT_TRUE(done);
    const auto queued = game->OfKind("change_queued"), kept = game->OfKind("change_kept");
    ASSERT_EQ(queued.size(), 2u);
    ASSERT_EQ(kept.size(), 2u);
    // Both files went at once (one waits for the slot, the other for the ping) and both are
    // promised before the first save ends.
    const auto keptAt = Positions(*game, "change_kept"), savedAt = Positions(*game, "transaction");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(queued[i]["kept"], "memory");
        EXPECT_EQ(kept[i]["kept"], "disk");
        EXPECT_TRUE(fileThere[i]) << i;
        EXPECT_LT(keptAt[i], savedAt[0]) << i;
    }
    // Compared as sets: both changes must be promised, but the order in which their files land is
    // left open.
    const auto ids = [](const std::vector<nlohmann::json>& lines) {
        std::set<std::string> out;
        for (const auto& j : lines)
            out.insert(j["id"].get<std::string>());
        return out;
    };
    EXPECT_EQ(ids(kept), ids(queued));
    EXPECT_EQ(Outcomes(*game, "ok"), 2);
    EXPECT_FALSE(game->Visible("SavingPending")); // a file on its way is no pending change
    EXPECT_EQ(game->Count("saving_pending"), 0);
}

// The kill loop's accounting rests on this: on the embedded store a change is promised on disk or
// saved at the latest two frames after the call: the next frame when it waits for the slot, with
// its commit's end when the slot is free.
TEST(ChangeKept, OnTheEmbeddedStoreAChangeIsPromisedOrSavedAtTheLatestTwoFramesAfterTheCall) {
    const std::string dir = FreshDir("kept-frames");
    Put(dir, "Data/All Data", Config());
    Game game(dir);
    ASSERT_TRUE(game.RunUntil([&] { return game.Started() && CloudSaveSystem::cloudSaveData; }));
    // The slot is free for the first change, and the second has to wait behind it. That is why
    // just the second gets a promise on disk, while the first is saved directly.
    game.Modify({{"TotalCurrency", 10}});
    game.Modify({{"TotalCurrency", 20}});
    ASSERT_TRUE(game.RunUntil([&] { return game.Transactions() == 2; }));
    const auto queued = game.OfKind("change_queued"), kept = game.OfKind("change_kept");
    const auto saved = game.OfKind("transaction");
    ASSERT_EQ(queued.size(), 2u);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["id"], queued[1]["id"]);
    // Here f is the frame of the trace line: if both calls fall in frame 100, the waiting change
    // is promised in frame 101 and the first one is saved in frame 102.
    EXPECT_EQ(kept[0]["f"].get<int64_t>(), queued[1]["f"].get<int64_t>() + 1);
    EXPECT_EQ(saved[0]["id"], queued[0]["id"]);
    EXPECT_EQ(saved[0]["f"].get<int64_t>(), queued[0]["f"].get<int64_t>() + 2);
}

// A commit held up past the outbox's delay (here: every store job after the call waits a while):
// the change's file lands while the commit waits, and goes once it has landed. The trace is that of
// a quick commit: the save is the promise, however slow the disk was.
TEST(ChangeKept, AChangeWhoseCommitIsHeldUpGetsItsFileWhileItWaits) {
    const std::string dir = FreshDir("held-commit");
    Put(dir, "Data/All Data", Config());
    // Read and written both by the test and by the hook that runs inside the store's jobs, hence
    // atomics.
    std::atomic<bool> holding{false}, fileWhileHeld{false};
    testgame::TestGameDef def = testgame::TestGame::At(dir);
    def.storeFault = [&](const char* step) {
        // Other steps pass without delay, as do jobs before the test raises the flag, so start-up
        // runs at normal speed.
        if (std::string_view(step) != "job" || !holding) return;
        // The read's job finds no file (it is handed over once the read is back): it goes on
        // after a while; the commit's sees it land.
        for (int i = 0; i < 30 && !fileWhileHeld; ++i) {
            // Looks for the file every 10 ms, at most 30 times, so one job is held for about 300
            // ms at most and a file that does not come fails the test without hanging it.
            fileWhileHeld = OutboxFiles(dir) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Once the file has been seen the hold has served its purpose; later jobs run freely and
        // the commit can finish.
        if (fileWhileHeld) holding = false;
    };
    testgame::TestGame game(def);
    ASSERT_TRUE(game.RunUntil([&] { return game.Started() && CloudSaveSystem::cloudSaveData; }));
    holding = true;
    game.Modify({{"TotalCurrency", 10}});
    ASSERT_TRUE(game.RunUntil([&] { return game.Transactions() == 1; }));
    holding = false;
    EXPECT_TRUE(fileWhileHeld);
    EXPECT_EQ(game.OfKind("transaction")[0]["outcome"], "ok");
    // The file existed for a while, yet no promise is traced: the save arrived and stands for it.
    EXPECT_EQ(game.Count("change_kept"), 0);
    // The file is removed some time after the transaction's line, so its absence is waited for and
    // not checked at once.
    EXPECT_TRUE(game.RunUntil([&] { return OutboxFiles(dir) == 0; }));
}

// Builds by hand the directory that a killed launch leaves behind. Of the two files in the outbox,
// the one whose id the record already lists must be dropped without adding its 1000 a second time.
TEST_F(Transactions, AChangeLeftInTheOutboxIsAppliedAtTheNextLaunchAndOneAlreadyInTheRecordIsNot) {
    StartWith(Player(60, "[]", "[]"));
    // The game must be gone before its files are written by hand; the user id it set is static and
    // still available below.
    game.reset();
    // One change the last launch could not save, one it saved but was killed before removing.
    ChangeOutbox::Entry unsaved, saved;
    unsaved.id = ChangeOutbox::RandomId();
    saved.id = ChangeOutbox::RandomId();
    unsaved.user = saved.user = CloudSaveSystem::userId();
    unsaved.changes = {{"TotalCurrency", 30}, {"RvCount", 1}};
    saved.changes = {{"TotalCurrency", 1000}};
    fs::create_directories(OutboxDir(dir));
    for (auto* e : {&unsaved, &saved})
        testfiles::WriteRaw(OutboxDir(dir) + "/" + e->id + ".json", ChangeOutbox::Serialize(*e));
    DocValue doc = Stored(dir, PlayerPath());
    // The state after the saved change: 500 + 1000. Only the unsaved 30 may still be added, giving
    // 1530, where a second application of the other would give 2530.
    doc["TotalCurrency"] = 1500;
    doc[CloudSaveSystem::kAppliedChangesField] = DocValue::array({"older", saved.id});
    Put(dir, PlayerPath(), doc);

    game = std::make_unique<Game>(dir, net.url());
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 2; }));
    game->RunFrames(300);
    EXPECT_EQ(game->Transactions(), 2);
    EXPECT_EQ(Outcomes(*game, "ok"), 1);
    EXPECT_EQ(Outcomes(*game, "applied_before"), 1);
    const DocValue rec = Record();
    EXPECT_EQ(rec["TotalCurrency"], 1530);
    EXPECT_EQ(rec["RvCount"], 1);
    // The new id goes to the end of the list, which is the order
    // TheRecordKeepsOnlyTheLatestAppliedIds relies on too.
    EXPECT_EQ(rec[CloudSaveSystem::kAppliedChangesField], DocValue::array({"older", saved.id, unsaved.id}));
    EXPECT_EQ(OutboxFiles(dir), 0u);
    EXPECT_FALSE(game->Visible("SavingPending"));
}

TEST_F(Transactions, TheRecordKeepsOnlyTheLatestAppliedIds) {
    StartWith(Player(60, "[]", "[]"));
    // Three more than the record keeps, so the list has to drop ids while the currency still
    // counts each of the changes.
    const size_t n = CloudSaveSystem::kAppliedChangesKept + 3;
    for (size_t i = 0; i < n; ++i)
        game->Modify({{"TotalCurrency", 1}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == static_cast<int>(n); }, 20000));
    const DocValue rec = Record();
    EXPECT_EQ(rec["TotalCurrency"], 500 + static_cast<int>(n));
    ASSERT_EQ(rec[CloudSaveSystem::kAppliedChangesField].size(), CloudSaveSystem::kAppliedChangesKept);
    EXPECT_EQ(rec[CloudSaveSystem::kAppliedChangesField].back().get<std::string>(),
              game->OfKind("transaction").back()["id"].get<std::string>());
}

TEST_F(Transactions, AFullDiskKeepsTheChangeInMemoryWithTheSignUpAndSavesItOnceThereIsRoom) {
    StartWith(Player(60, "[]", "[]"));
    // No file of this process can grow: the outbox entry and the store's log both fail to write.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The signal's default action ends the process when a write passes the file size limit.
    // Ignored, it lets the write fail with an error that the game can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = before;
    // Lowers just the soft limit; the hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    full.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    game->Modify({{"TotalCurrency", 4680}});
    // Both results are stored before anything is asserted: the limit and the signal handler must
    // be put back first, or a failed assertion would leave the rest of the process unable to write
    // files.
    const bool failed = game->RunUntil([&] { return game->Transactions() == 1; });
    const bool inMemory = CloudSaveSystem::Instance()->outbox().memoryOnly() == 1;
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(inMemory);
    EXPECT_EQ(game->OfKind("change_queued")[0]["kept"], "memory");
    // The promise is traced even when memory is all there is, and it says so in its kept field.
    ASSERT_EQ(game->Count("change_kept"), 1);
    EXPECT_EQ(game->OfKind("change_kept")[0]["kept"], "memory");
    EXPECT_EQ(game->OfKind("transaction")[0]["outcome"], "failed");
    EXPECT_TRUE(game->Visible("SavingPending"));
    EXPECT_EQ(Record()["TotalCurrency"], 500);

    ASSERT_TRUE(game->RunUntil([&] { return Outcomes(*game, "ok") == 1; }, 2000));
    game->RunFrames(300);
    EXPECT_EQ(Outcomes(*game, "ok"), 1);
    // Written again once there was room, and promised then.
    ASSERT_EQ(game->Count("change_kept"), 2);
    EXPECT_EQ(game->OfKind("change_kept")[1]["kept"], "disk");
    EXPECT_EQ(Record()["TotalCurrency"], 500 + 4680);
    EXPECT_EQ(OutboxFiles(dir), 0u);
    EXPECT_EQ(CloudSaveSystem::Instance()->outbox().size(), 0u);
    EXPECT_FALSE(game->Visible("SavingPending"));
}

// The step from 190 to 200 reaches the second threshold, whose flag at index 1 does not exist once
// the list is cut to a single entry.
TEST_F(Transactions, AThresholdWithoutItsFlagFailsNamingTheFieldAndTheLengths) {
    // Such a record cannot be loaded, so it is cut short in the store after start-up.
    StartWith(Player(190, "[100, 200]", "[true, false]"));
    DocValue doc = Stored(dir, PlayerPath());
    doc["IsEventOnce"] = DocValue::parse("[true]");
    Put(dir, PlayerPath(), doc);
    game->Modify({{"LengthLevel", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    const std::string error = game->OfKind("transaction")[0]["error"];
    EXPECT_NE(error.find("IsEventOnce has 1 entries but Event has 2"), std::string::npos) << error;
    // The message has to be the game's own, naming the field and both lengths, and not the
    // standard library's text for an index out of range.
    EXPECT_EQ(error.find("vector"), std::string::npos) << error;
    EXPECT_EQ(Record()["LengthLevel"], 190);
}

// The copy in memory still holds 500 coins, so the purchase gets as far as its transaction. There
// the stored 3 coins decide, and neither the coins nor the level may change.
TEST_F(Transactions, APurchaseTheStoredCoinsNoLongerCoverIsRefused) {
    StartWith(Player(60, "[]", "[]"));
    // Another process of the same player spent the coins after this one loaded them.
    DocValue doc = Stored(dir, PlayerPath());
    doc["TotalCurrency"] = 3;
    Put(dir, PlayerPath(), doc);
    UpgradeModel::Instance()->BuySizeUpgrade();
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_EQ(game->OfKind("transaction")[0]["outcome"], "failed");
    EXPECT_TRUE(game->Visible("Error"));
    EXPECT_EQ(Record()["TotalCurrency"], 3);
    EXPECT_EQ(Record()["SizeLevel"], 5);
}

// A purchase differs from an earned change here: the same broken record that leaves a banking
// pending makes a purchase fail for good, with a message, no file in the outbox and the purchase
// flag released.
TEST_F(Transactions, APurchaseThatCannotBeWrittenIsRefusedWithTheErrorPanelAndNotKept) {
    StartWith(Player(60, "[]", "[]"));
    BreakRecord(dir);
    UpgradeModel* up = UpgradeModel::Instance();
    up->BuySizeUpgrade();
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_EQ(game->OfKind("change_queued")[0]["kept"], "no");
    EXPECT_FALSE(game->OfKind("transaction")[0]["pending"].get<bool>());
    EXPECT_FALSE(up->upgradeInProgress);
    EXPECT_TRUE(game->Visible("Error"));
    EXPECT_EQ(game->Obj("Label_Error")->GetComponent<Text>()->text(), UpgradeModel::kNotSaved);
    EXPECT_EQ(OutboxFiles(dir), 0u);
    EXPECT_FALSE(game->Visible("SavingPending"));
    MendRecord(dir);
    // With the record mended, a kept change would be retried within these frames; the count
    // staying at 1 shows that the purchase was dropped.
    game->RunFrames(600);
    EXPECT_EQ(game->Transactions(), 1);
    EXPECT_EQ(Record()["SizeLevel"], 5);
    EXPECT_EQ(Record()["TotalCurrency"], 500);
}

// Start-up reads the record, fills it in and writes it back. If it wrote back the copy it had
// read, the 250 banked in between would be lost, so the filled-in fields and the new total must
// both be there at the end.
TEST(Startup, TheWriteBackKeepsWhatAnotherProcessCommittedAfterTheRecordWasRead) {
    const std::string dir = FreshDir("writeback");
    std::string user;
    {
        Game g(dir);
        ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
        user = CloudSaveSystem::userId();
    }
    DocValue doc = Stored(dir, "GameData/" + user);
    doc.erase("ClickId"); // an absent optional field is filled in
    // Differs from the running build, so that start-up has a version to write back.
    doc["CurrentUserVersion"] = 1;
    Put(dir, "GameData/" + user, doc);

    Game g(dir);
    bool committed = false;
    g.e().trace().SetListener([&](const nlohmann::json& j) {
        g.trace.push_back(j);
        // Right after start-up has read the record, another process of the player banks 250.
        if (!committed && j["k"] == "doc_read" && j["path"] == "GameData/" + user) {
            // Set before the write so that a later read of the same document does not bank another
            // 250.
            committed = true;
            EmbeddedStore other(EmbeddedStore::DefaultPath(dir));
            DocValue now = other.Get("GameData/" + user).value.fields;
            now["TotalCurrency"] = now["TotalCurrency"].get<int>() + 250;
            ASSERT_TRUE(other.Set("GameData/" + user, AntiTamperGuard::Sealed(now, dir), false).ok());
        }
    });
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    ASSERT_TRUE(committed);
    const DocValue rec = Stored(dir, "GameData/" + user);
    EXPECT_EQ(rec["TotalCurrency"], doc["TotalCurrency"].get<int>() + 250);
    EXPECT_EQ(rec["ClickId"], "");
    EXPECT_EQ(rec["CurrentUserVersion"], Application::buildNumber());
    // The copy in memory has to include the other process's coins as well, not just the document.
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, doc["TotalCurrency"].get<int>() + 250);
}

// The routine's owner goes while the transaction waits for the network.
struct OwnerGoneCase {
    // The parameter chooses between SafePurchase and SafeModify, and the end function between
    // disabling the owner and destroying its object. Both ways stop the routine in the middle of
    // its wait.
    const char* name;
    bool purchase;
    void (*end)(Game& g, Component& owner);
};
class OwnerGone : public Transactions, public ::testing::WithParamInterface<OwnerGoneCase> {};

namespace {
// Has no behaviour of its own; it exists to own the routine, so that the test can take the owner
// away without touching the game's components.
class Caller : public Component {};
} // namespace

// A routine that is stopped does not reach its last lines, so the slot, the overlay and the
// purchase flag have to be released by other means. The change itself must outlive the routine if
// it was earned.
TEST_P(OwnerGone, ReleasesTheSlotTheOverlayAndThePurchaseFlagAndTheChangeIsStillApplied) {
    StartWith(Player(60, "[]", "[]"));
    net.status = 503;
    Component& owner = game->e().scene().CreateObject("Caller").AddComponent<Caller>();
    UpgradeModel::Instance()->upgradeInProgress = GetParam().purchase;
    CloudSaveSystem* cs = CloudSaveSystem::Instance();
    // The outbox's watcher takes a dropped change up again at its next look, which could fall in
    // the two frames below and hold the slot anew. After the look already under way (its wait began
    // at start-up) it looks only when asked here.
    cs->retryCheckSeconds = 1e6f;
    (void)owner.StartRoutine(GetParam().purchase ? cs->SafePurchase({{"SizeLevel", 1}})
                                                 : cs->SafeModify({{"TotalCurrency", 70}}));
    // Offline, the transaction takes the slot and waits; the assertion below makes sure the owner
    // goes in the middle of it and not before or after.
    game->RunFrames(120);
    ASSERT_TRUE(CloudSaveSystem::inTransaction);
    GetParam().end(*game, owner);
    game->RunFrames(2);
    EXPECT_FALSE(CloudSaveSystem::inTransaction);
    EXPECT_FALSE(UpgradeModel::Instance()->upgradeInProgress);
    net.status = 200;
    // The overlay goes once the network is back, and later changes are not held up.
    ASSERT_TRUE(game->RunUntil([&] { return !DataSyncBuffer::synchronizing; }, 600));
    // A new change can be written only if the stopped routine has really given the slot back.
    game->Modify({{"RvCount", 1}});
    ASSERT_TRUE(game->RunUntil([&] { return Record()["RvCount"] == 1; }, 600));
    // The watcher's interval was stretched above, so the retry is asked for by hand here.
    cs->RetryPendingChanges();
    game->RunFrames(300);
    // An earned change is retried from the outbox; a purchase is simply not made.
    EXPECT_EQ(Record()["TotalCurrency"], GetParam().purchase ? 500 : 570);
    EXPECT_EQ(Record()["SizeLevel"], 5);
    EXPECT_EQ(OutboxFiles(dir), 0u);
    EXPECT_FALSE(DataSyncBuffer::synchronizing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerGone,
    ::testing::Values(OwnerGoneCase{"EarnedOwnerDisabled", false,
                                    [](Game&, Component& c) { c.SetEnabled(false); }},
                      OwnerGoneCase{"EarnedOwnerDestroyed", false,
                                    [](Game& g, Component& c) { g.e().scene().Destroy(c.gameObject()); }},
                      OwnerGoneCase{"PurchaseOwnerDestroyed", true,
                                    [](Game& g, Component& c) { g.e().scene().Destroy(c.gameObject()); }}),
    casename::ByName{});

// Two child processes add 1 to the same record 15 times each. The final total must equal the
// number of transactions they report as committed: 15 and 13, for example, must give 28.
TEST(TwoProcesses, WritingTheSameRecordAtOnceLoseNoUpdate) {
    const std::string dir = FreshDir("two");
    {
        Game g(dir);
        // One complete launch first, so that the account and the record exist and both children
        // play as the same user.
        ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    }
    const std::string user = CloudSaveSystem::userId();
    constexpr int kPerChild = 15;
    // Each child reports through its exit code how many of its transactions committed; a
    // transaction that gives up under contention says so ("Transaction Failed."), it is never lost.
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // An exit code carries one small number: 0 to 15 is a count of commits, and 100 stays
            // in place if the child gives up on the way.
            int committed = 100; // above kPerChild: the child could not run
            {
                // The inner block destroys the Game before the child leaves through _exit, which
                // runs no destructors and also keeps the child out of the remaining tests.
                Game g(dir);
                // Start-up writes back the record it loaded, which would race the other child's
                // transactions: both finish starting before either changes anything.
                const fs::path ready = fs::path(dir) / ("ready-" + std::to_string(c)),
                               go = fs::path(dir) / "go";
                if (g.RunUntil([&] { return g.Started(); }, 20000)) {
                    std::ofstream(ready.string()) << "ready";
                    // Waits up to about 20 s for the parent's file, then goes on regardless, so a
                    // child cannot hang here.
                    for (int wait = 0; wait < 20000 && !fs::exists(go); ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    for (int i = 0; i < kPerChild; ++i)
                        g.Modify({{"TotalCurrency", 1}});
                    if (g.RunUntil([&] { return g.Transactions() == kPerChild; }, 200000)) {
                        committed = 0;
                        for (auto& t : g.OfKind("transaction"))
                            committed += t["outcome"] == "ok";
                    }
                }
            }
            ::_exit(committed);
        }
        children.push_back(pid);
    }
    // Polls for both ready files, also for about 20 s at most. The go file is written afterwards
    // in either case, to let the children finish and be waited for.
    for (int wait = 0; wait < 20000; ++wait) {
        if (fs::exists(fs::path(dir) / "ready-0") && fs::exists(fs::path(dir) / "ready-1")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ofstream((fs::path(dir) / "go").string()) << "go";
    int committed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // Anything above 15 is the child's sign for an unfinished run and must not be added to the
        // total.
        ASSERT_LE(WEXITSTATUS(status), kPerChild) << "child did not finish its transactions";
        EXPECT_GT(WEXITSTATUS(status), 0);
        committed += WEXITSTATUS(status);
    }
    // The new player starts with no currency and each commit adds 1, so a smaller total means that
    // one process overwrote the other's update.
    EXPECT_EQ(Stored(dir, "GameData/" + user)["TotalCurrency"], committed);
}

// No transaction is involved: the pings alone must raise the overlay and stop the clock, and then
// undo both when the network returns.
TEST(Connectivity, LosingTheNetworkWhilePlayingFreezesWithinACycleAndItsReturnReleases) {
    ReachabilityServer net;
    const std::string dir = FreshDir("lost");
    Game g(dir, net.url());
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    EXPECT_FALSE(DataSyncBuffer::synchronizing);
    net.status = 503;
    // One cycle: the ping in flight, then at most 3 s of real time until the next (180 frames).
    ASSERT_TRUE(g.RunUntil([&] { return DataSyncBuffer::synchronizing; }, 400));
    EXPECT_EQ(g.e().clock().timeScale(), 0.0f);
    EXPECT_TRUE(g.Visible("SyncOverlay"));
    net.status = 200;
    ASSERT_TRUE(g.RunUntil([&] { return !DataSyncBuffer::synchronizing; }, 400));
    EXPECT_EQ(g.e().clock().timeScale(), 1.0f);
}

// One call to SetSynchronizationState: the state asked for, whether a transaction is running at
// that moment, and the flag and time scale expected right after it.
struct OverlayStep {
    bool on;
    bool inTransaction;
    bool expectSynchronizing;
    float expectTimeScale;
};
struct OverlayCase {
    const char* name;
    std::vector<OverlayStep> steps;
};

class Overlay : public ::testing::TestWithParam<OverlayCase> {};

// Calls the overlay's switch directly and runs no frames, so no ping or transaction can step in
// between the steps.
TEST_P(Overlay, SavesTheTimeScaleOnceAndRestoresItUnlessATransactionRuns) {
    const std::string dir = FreshDir("overlay");
    Game g(dir);
    // Neither 0 nor the usual 1, so a restored scale can be told from a frozen clock and from one
    // merely reset to the default.
    Time::SetTimeScale(0.5f);
    for (const OverlayStep& s : GetParam().steps) {
        CloudSaveSystem::inTransaction = s.inTransaction;
        DataSyncBuffer::Instance()->SetSynchronizationState(s.on);
        EXPECT_EQ(DataSyncBuffer::synchronizing, s.expectSynchronizing);
        EXPECT_EQ(g.e().clock().timeScale(), s.expectTimeScale);
    }
    // The flag is static and was set by hand; left on, it would reach into the tests that follow
    // in this process.
    CloudSaveSystem::inTransaction = false;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Overlay,
    ::testing::Values(
        // two "on" in a row save 0.5 once; one "off" restores it
        OverlayCase{"OnTwiceThenOff",
                    {{true, false, true, 0}, {true, false, true, 0}, {false, false, false, 0.5f}}},
        // "off" during a transaction changes nothing; the transaction's own "off" releases
        OverlayCase{"OffDuringATransaction",
                    {{true, true, true, 0}, {false, true, true, 0}, {false, false, false, 0.5f}}},
        // "off" while off changes nothing
        OverlayCase{"OffWhileOff", {{false, false, false, 0.5f}}}),
    casename::ByName{});

namespace {
// Gives a marker text when the object is missing, so the comparison fails with a readable message.
// An object that is found must have a Text component.
std::string TextOf(Game& g, const char* name) {
    GameObject* o = g.Obj(name);
    return o ? o->GetComponent<Text>()->text() : "<missing>";
}
} // namespace

TEST(Startup, WithoutNetworkTheConnectionScreenSaysSoAfterFiveSecondsAndKeepsRetrying) {
    ReachabilityServer net;
    net.status = 503;
    Game g(FreshDir("retrying"), net.url());
    // The two waits stop 0.1 s before and 0.1 s after the notice is due, which pins down the
    // moment of the change without depending on a single frame.
    ASSERT_TRUE(
        g.RunUntil([&] { return g.e().clock().realtime() >= SystemMaster::kNoConnectionNotice - 0.1; }));
    EXPECT_EQ(TextOf(g, "Label_Connecting_Text"), "Connecting...");
    ASSERT_TRUE(
        g.RunUntil([&] { return g.e().clock().realtime() >= SystemMaster::kNoConnectionNotice + 0.1; }));
    EXPECT_EQ(TextOf(g, "Label_Connecting_Text"), "No connection — retrying");
    EXPECT_EQ(TextOf(g, "Label_Connecting_Shadow"), "No connection — retrying");
    EXPECT_EQ(g.Count("no_connection"), 1);
    // The count has to grow during the next 600 frames: the notice changes the text and must not
    // end the attempts.
    const int pings = g.Count("ping");
    g.RunFrames(600);
    EXPECT_GT(g.Count("ping"), pings) << "it keeps trying";
    EXPECT_EQ(g.Count("overlay"), 0);

    net.status = 200;
    ASSERT_TRUE(g.RunUntil([&] { return g.Started(); }));
    EXPECT_TRUE(g.Visible("Menu"));
    // Still a single line after the connection has come back: the notice belongs to the launch and
    // is not repeated with each failed ping.
    EXPECT_EQ(g.Count("no_connection"), 1);
}

TEST(Connectivity, TheOverlaySaysReconnectingWhileOfflineAndSavingOnlyWhileATransactionIsWritten) {
    ReachabilityServer net;
    Game g(FreshDir("overlaytext"), net.url());
    ASSERT_TRUE(g.RunUntil([&] { return g.Started() && !CloudSaveSystem::inTransaction; }));
    g.Modify({{"TotalCurrency", 5}});
    ASSERT_TRUE(g.Visible("SyncOverlay"));
    EXPECT_EQ(TextOf(g, "Label_Synchronizing"), "Saving...");
    ASSERT_TRUE(g.RunUntil([&] { return !DataSyncBuffer::synchronizing; }));

    net.status = 503;
    ASSERT_TRUE(g.RunUntil([&] { return DataSyncBuffer::synchronizing; }, 400));
    // The overlay has just gone up; one more frame lets its label take the text for the current
    // state.
    g.Frame();
    EXPECT_EQ(TextOf(g, "Label_Synchronizing"), "Reconnecting...");
    // A change made while offline waits for the network first, and says so.
    g.Modify({{"TotalCurrency", 7}});
    // The change holds the overlay as a transaction would, but while it waits for the network
    // nothing is being written, so the text must not turn to saving.
    g.RunFrames(30);
    EXPECT_EQ(TextOf(g, "Label_Synchronizing"), "Reconnecting...");
    net.status = 200;
    ASSERT_TRUE(g.RunUntil([&] { return !DataSyncBuffer::synchronizing; }, 600));
    // The new player starts at 0: the 5 saved online and the 7 made offline are both counted.
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, 12);
}
