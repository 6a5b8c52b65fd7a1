// The game's saved-data scenarios, once on each backend: the embedded store of the data path, and
// the network backend against the service. A difference between the two is a failing test.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/DefaultConfig.h"
#include "backend/CloudSaveSystem.h"
#include "backend/DataSyncBuffer.h"
#include "core/GameManager.h"
#include "core/UpgradeModel.h"
#include "platform/io/Application.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/EmbeddedStore.h"
#include "providers/backend/NetworkBackend.h"
#include "providers/backend/OperatorStore.h"
#include "services/AntiTamperGuard.h"
#include "tests/support/CaseName.h"
#include "tests/support/NetworkService.h"
#include "tests/support/PlayerRecord.h"
#include "tests/support/ReachabilityServer.h"
#include "tests/support/SaveLedger.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestGame.h"

using namespace engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

DocValue Config() {
    return DocValue::parse(app::DefaultConfigText());
}

enum class Outage { ServiceStopped, DatabaseStopped };

// Where the saved data live, and the faults that can come between the game and them.
class Provider {
public:
    // The fixture deletes its provider through a pointer to this base class, which requires a
    // virtual destructor.
    virtual ~Provider() = default;
    virtual std::map<std::string, std::string> Settings() = 0;
    // An operator's view of the data of the game that runs on dataPath.
    virtual std::unique_ptr<OperatorStore> Store(const std::string& dataPath) = 0;
    virtual void Down(Outage) = 0;
    virtual void Up(Outage) = 0;
    // The next commit's answer is lost after it was applied; false where there is no network.
    virtual bool LoseNextCommitReply() = 0;
    virtual bool network() const = 0;
};

class EmbeddedProvider : public Provider {
public:
    std::map<std::string, std::string> Settings() override { return {{"ping.url", net_.url()}}; }
    std::unique_ptr<OperatorStore> Store(const std::string& dataPath) override {
        auto holder = std::make_unique<Holder>(EmbeddedStore::DefaultPath(dataPath));
        return holder;
    }
    // The store is on the device: only the network the game checks for can go.
    void Down(Outage) override { net_.status = 503; }
    // The embedded provider ignores which outage is asked for: both switch the answer of the local
    // reachability server between 503 and 200.
    void Up(Outage) override { net_.status = 200; }
    bool LoseNextCommitReply() override { return false; }
    bool network() const override { return false; }

private:
    // Keeps the store and the operator's view of it in one object, so the caller owns both through
    // one pointer. The base is constructed before the member store, so the base constructor must
    // not use the store yet.
    struct Holder : EmbeddedOperatorStore {
        explicit Holder(const std::string& path) : EmbeddedOperatorStore(store), store(path) {}
        EmbeddedStore store;
    };
    ReachabilityServer net_;
};

class NetworkProvider : public Provider {
public:
    explicit NetworkProvider(testnet::NetworkService& service) : service_(service) {}
    std::map<std::string, std::string> Settings() override {
        return {{"backend", "network"}, {"store.url", service_.url()}, {"ping.url", ""}};
    }
    // The data live in the service and not under the game's data path, so the path is ignored.
    std::unique_ptr<OperatorStore> Store(const std::string&) override { return service_.OperatorStore(); }
    // The flag passed on is true for a stopped database and false for a stopped service; Up has to
    // be called with the same outage as Down.
    void Down(Outage o) override { service_.Down(o == Outage::DatabaseStopped); }
    void Up(Outage o) override { service_.Up(o == Outage::DatabaseStopped); }
    bool LoseNextCommitReply() override {
        service_.LoseNextReplyTo("POST /v1/commit");
        return true;
    }
    bool network() const override { return true; }

private:
    testnet::NetworkService& service_;
};

struct ProviderCase {
    const char* name;
    bool network;
};
using casename::PrintTo;
using testrecord::Player;

// The game on a data directory of its own.
class Game : public testgame::TestGame {
public:
    Game(const std::string& dataPath, std::map<std::string, std::string> settings)
        : TestGame({.dataPath = dataPath, .settings = std::move(settings), .yieldToNetwork = true}) {}
    int Outcomes(const char* outcome) const {
        int n = 0;
        // A comparison that holds adds 1, so the result is the number of transactions that ended
        // with this outcome.
        for (auto& t : OfKind("transaction"))
            n += t["outcome"] == outcome;
        return n;
    }
    // Frames, a millisecond apart, until pred holds or the wall-clock time is up.
    bool ForWallTime(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!pred() && std::chrono::steady_clock::now() < until) {
            Frame();
            std::this_thread::sleep_for(1ms);
        }
        // The condition is asked once more after the loop, so one that came true in the very last
        // frame still counts. A condition that is false throughout makes this a plain way to run
        // frames for the whole limit.
        return pred();
    }
};

class Scenario : public ::testing::TestWithParam<ProviderCase> {
protected:
    void SetUp() override {
        if (GetParam().network) {
            // The service is shared between tests and outlives each fixture, which is why the
            // provider holds it by reference and the configuration may already be there.
            service_ = testnet::NetworkService::Shared();
            ASSERT_TRUE(service_) << testnet::NetworkService::WhyNot();
            provider = std::make_unique<NetworkProvider>(*service_);
        } else {
            provider = std::make_unique<EmbeddedProvider>();
        }
        auto store = provider->Store(dir.path);
        if (!GetParam().network) {
            // A fresh embedded store starts with the built-in configuration; the service is given it.
            return;
        }
        auto cfg = store->Get("Data/All Data");
        ASSERT_TRUE(cfg.ok()) << cfg.error->ToString();
        if (!cfg.value.exists) {
            // The read found no document, so the commit is made against version 0. Aborted is
            // accepted as well, because another writer may have stored the configuration between
            // the read and this commit.
            auto put = store->Commit({{"Data/All Data", 0}},
                                     {{StoreWrite::Kind::Replace, "Data/All Data", Config()}});
            ASSERT_TRUE(put.ok() || put.error->code == BackendErrorCode::Aborted) << put.error->ToString();
        }
    }
    void TearDown() override {
        // The game is shut down first, while its provider and directory still exist. Healing then
        // clears faults from the shared service even when a test ended in the middle of an outage.
        game.reset();
        if (service_) service_->Heal();
    }

    std::unique_ptr<Game> NewGame() { return std::make_unique<Game>(dir.path, provider->Settings()); }
    void Start() {
        game = NewGame();
        ASSERT_TRUE(game->RunUntil([&] { return game->Started(); })) << "the game did not start";
    }
    // Signs in, stores the player's record as the game would have written it, then starts.
    void StartWith(DocValue player) {
        game = NewGame();
        std::string user;
        // The record's path contains the user id, so the sign-in has to come first. The callback
        // writes to a local variable by reference, and the loop below keeps this function alive
        // until the id has arrived.
        game->e().backend()->SignInAnonymously([&](BackendResult<BackendUser> r) {
            ASSERT_TRUE(r.ok()) << r.error->ToString();
            user = r.value.userId;
        });
        ASSERT_TRUE(game->RunUntil([&] { return !user.empty(); }));
        // Stored before the game has finished starting, since a game that finds no record creates
        // one from the defaults.
        Put("GameData/" + user, player);
        ASSERT_TRUE(game->RunUntil([&] { return game->Started(); }));
    }
    void Put(const std::string& path, const DocValue& fields) {
        auto store = provider->Store(dir.path);
        auto cur = store->Get(path);
        ASSERT_TRUE(cur.ok()) << cur.error->ToString();
        // The write replaces the document only if its version is still the one just read. The
        // fields are sealed for this data path, as the game seals its own writes.
        auto r =
            store->Commit({{path, cur.value.version}},
                          {{StoreWrite::Kind::Replace, path, AntiTamperGuard::Sealed(fields, dir.path)}});
        ASSERT_TRUE(r.ok()) << r.error->ToString();
    }
    DocValue Stored(const std::string& path) {
        auto r = provider->Store(dir.path)->Get(path);
        EXPECT_TRUE(r.ok()) << r.error->ToString();
        // Gives a null value when the document is absent, and also when the read failed, which is
        // reported as a failure of the test.
        return r.ok() && r.value.exists ? r.value.fields : DocValue();
    }
    DocValue Record() { return Stored("GameData/" + CloudSaveSystem::userId()); }
    std::vector<std::string> Milestones() {
        auto r = provider->Store(dir.path)->ListEvents("attribution");
        EXPECT_TRUE(r.ok()) << r.error->ToString();
        std::vector<std::string> names;
        // The service can hold events of players from other tests, so only those of the current
        // user are kept.
        for (const auto& e : r.value)
            if (e.data.value("user", "") == CloudSaveSystem::userId())
                names.push_back(e.data.value("name", ""));
        return names;
    }
    // Until the events the game appended have reached where they are kept.
    void DrainEvents() {
        // Only the network backend has a queue of events to wait for; with the embedded one the
        // cast gives null and WaitIdle alone is enough.
        if (auto* nb = dynamic_cast<NetworkBackend*>(game->e().backend())) {
            ASSERT_TRUE(game->RunUntil([&] { return nb->eventsPending() == 0; }));
        }
        game->e().backend()->WaitIdle();
    }

    // Declared first and therefore destroyed last, after the game and the provider that work in
    // this directory.
    testfiles::TempDir dir{"providers"};
    testnet::NetworkService* service_ = nullptr;
    std::unique_ptr<Provider> provider;
    std::unique_ptr<Game> game;
};

} // namespace

TEST_P(Scenario, TheSignInIsKeptAcrossLaunchesAndTheRecordLoadsAgain) {
    Start();
    EXPECT_EQ(game->Count("sign_in"), 1);
    EXPECT_TRUE(game->Logged("No existing GameData Found. Creating New with All Data Defaults.."));
    EXPECT_TRUE(game->Visible("Menu"));
    const std::string user = CloudSaveSystem::userId();
    DocValue rec = Record();
    EXPECT_EQ(rec["LengthLevel"], 50);
    EXPECT_EQ(rec["SizeLevel"], 5);
    EXPECT_EQ(rec["CurrentUserVersion"], Application::buildNumber());
    // The first game has to be gone before the second one starts on the same directory, so that
    // the second launch can only know the account from what was kept on disk.
    game.reset();

    Start();
    EXPECT_EQ(game->Count("sign_in"), 0) << "the kept account: no sign-in request";
    EXPECT_TRUE(game->Logged("Existing User GameData Found"));
    EXPECT_EQ(CloudSaveSystem::userId(), user);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->LengthLevel, 50);
}

TEST_P(Scenario, BankingAndAPurchaseAreStoredAndLoaded) {
    // The player starts with 500 in currency and without thresholds, so no milestone event takes
    // part. Banking 4680 gives 5180.
    StartWith(Player(60, "[]", "[]"));
    game->Modify({{"TotalCurrency", 4680}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    EXPECT_EQ(Record()["TotalCurrency"], 500 + 4680);
    UpgradeModel::Instance()->BuySizeUpgrade();
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 2; }));
    ASSERT_EQ(game->Outcomes("ok"), 2);
    DocValue rec = Record();
    EXPECT_EQ(rec["SizeLevel"], 6);
    // Only a drop in currency is checked, so the test does not depend on the price of the upgrade.
    EXPECT_LT(rec["TotalCurrency"].get<int>(), 500 + 4680);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, rec["TotalCurrency"].get<int>());
    const int currency = rec["TotalCurrency"];
    game.reset();
    Start();
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, currency);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->SizeLevel, 6);
}

TEST_P(Scenario, AWriteBetweenTheTransactionsReadAndItsCommitRunsItAgainAndKeepsBoth) {
    StartWith(Player(60, "[]", "[]"));
    const std::string path = "GameData/" + CloudSaveSystem::userId();
    bool interfered = false;
    game->e().trace().SetListener([&](const nlohmann::json& j) {
        game->trace.push_back(j);
        // Another process of the player banks 250 right after this one read the record.
        if (!interfered && j["k"] == "doc_read" && j["path"] == path && CloudSaveSystem::inTransaction) {
            // Set before the nested read and write, so that events they cause cannot start another
            // interference. It also limits the disturbance to one: interfering with each new read
            // would make each retry fail as well.
            interfered = true;
            DocValue now = Stored(path);
            now["TotalCurrency"] = now["TotalCurrency"].get<int>() + 250;
            Put(path, now);
        }
    });
    game->Modify({{"TotalCurrency", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    ASSERT_TRUE(interfered);
    EXPECT_EQ(game->Outcomes("ok"), 1);
    const auto commits = game->OfKind("transaction_commit");
    // The commits are counted from the end of the list. The last but one is the attempt that met
    // the changed version, and the last is the retry that read the record again.
    ASSERT_GE(commits.size(), 2u);
    EXPECT_EQ(commits[commits.size() - 2]["outcome"], "Aborted");
    EXPECT_EQ(commits.back()["outcome"], "ok");
    // 500 + 250 + 10 is 760. A retry that reused the old read would have stored 510 and lost the
    // other process's 250.
    EXPECT_EQ(Record()["TotalCurrency"], 500 + 250 + 10);
}

TEST_P(Scenario, AMilestoneEventIsKeptOnceWithItsUser) {
    StartWith(Player(90, "[100, 200]", "[false, false]"));
    // The first change brings the level from 90 to 100 and sends the event. The second brings it
    // to 110, where the flag already set must keep the event from going out again.
    game->Modify({{"TotalCurrency", -100}, {"LengthLevel", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    game->Modify({{"TotalCurrency", -100}, {"LengthLevel", 10}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 2; }));
    // Events may still be on their way when the transaction is done, so the list is read only
    // after the queue has emptied.
    DrainEvents();
    EXPECT_EQ(Milestones(), std::vector<std::string>{"wk_Player_Reached_100_lengthlevel"});
    EXPECT_EQ(Record()["IsEventOnce"], DocValue::parse("[true, false]"));
    EXPECT_EQ(Record()["LengthLevel"], 110);
}

TEST_P(Scenario, ALostCommitReplyIsSentAgainAndAppliedOnce) {
    StartWith(Player(60, "[]", "[]"));
    // On the embedded backend this is false and the test runs as an ordinary change, with the same
    // result expected.
    const bool lost = provider->LoseNextCommitReply();
    game->Modify({{"TotalCurrency", 7}});
    ASSERT_TRUE(game->RunUntil([&] { return game->Transactions() == 1; }));
    // The extra frames give a second application the time to show itself; the currency would then
    // be 514 instead of 507.
    game->RunFrames(60);
    EXPECT_EQ(game->Outcomes("ok"), 1);
    EXPECT_EQ(Record()["TotalCurrency"], 507);
    EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, 507);
    if (lost) {
        // Proves that a reply was really dropped, since without the fault the checks above would
        // pass too.
        EXPECT_EQ(service_->repliesLost(), 1);
    }
}

TEST_P(Scenario, GoingOfflineShowsTheOverlayAndTheReturnReleasesItWithNothingLost) {
    for (Outage outage : {Outage::ServiceStopped, Outage::DatabaseStopped}) {
        SCOPED_TRACE(outage == Outage::ServiceStopped ? "service stopped" : "database stopped");
        if (!game) {
            StartWith(Player(60, "[]", "[]"));
            // A failed ASSERT inside StartWith leaves only that function, so the test has to look
            // for the failure and stop itself.
            if (HasFatalFailure()) return;
        }
        // Work left from the start or from the previous outage has to settle first, or the
        // currency and the count taken next could already be out of date.
        ASSERT_TRUE(game->RunUntil(
            [&] { return !CloudSaveSystem::inTransaction && !DataSyncBuffer::synchronizing; }));
        const int before = Record()["TotalCurrency"];
        const int ok = game->Outcomes("ok");
        provider->Down(outage);
        // The service's health follows its database within a second of wall time.
        ASSERT_TRUE(game->ForWallTime([&] { return DataSyncBuffer::synchronizing; }, 10s));
        EXPECT_EQ(game->e().clock().timeScale(), 0.0f);
        EXPECT_TRUE(game->Visible("SyncOverlay"));
        // A banking while the data cannot be reached waits behind the overlay.
        game->Modify({{"TotalCurrency", 120}});
        game->ForWallTime([] { return false; }, 5s); // the outage lasts 5 s
        EXPECT_TRUE(DataSyncBuffer::synchronizing);
        provider->Up(outage);
        // Both conditions are needed: the waiting change has been stored, and the overlay has been
        // released. From 500 the first outage ends at 620 and the second at 740.
        ASSERT_TRUE(game->ForWallTime(
            [&] { return game->Outcomes("ok") > ok && !DataSyncBuffer::synchronizing; }, 20s));
        game->RunFrames(200);
        EXPECT_EQ(game->e().clock().timeScale(), 1.0f);
        EXPECT_EQ(Record()["TotalCurrency"], before + 120);
        EXPECT_EQ(CloudSaveSystem::cloudSaveData->TotalCurrency, before + 120);
    }
}

TEST_P(Scenario, TwoProcessesOfOnePlayerLoseNoUpdate) {
    Start();
    const std::string user = CloudSaveSystem::userId();
    const int start = Record()["TotalCurrency"];
    // Closed before the fork, because a child gets a copy of the whole process and would otherwise
    // carry a second copy of the running game.
    game.reset();
    constexpr int kPerChild = 10;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child reports its number of stored changes as its exit status. 100 cannot be
            // confused with a real count, which is at most 10.
            int committed = 100; // above kPerChild: the child could not run
            {
                // The inner block destroys the game before the process ends, since _exit runs no
                // destructors. Leaving through _exit also keeps the child from running the rest of
                // the tests.
                Game g(dir.path, provider->Settings());
                // The ready and go files form a starting line: both children load the game first
                // and start changing the record once the parent has seen them both, so that their
                // transactions overlap.
                const fs::path ready = fs::path(dir.path) / ("ready-" + std::to_string(c)),
                               go = fs::path(dir.path) / "go";
                if (g.RunUntil([&] { return g.Started(); }, 20000)) {
                    std::ofstream(ready.string()) << "ready";
                    for (int wait = 0; wait < 20000 && !fs::exists(go); ++wait)
                        std::this_thread::sleep_for(1ms);
                    for (int i = 0; i < kPerChild; ++i)
                        g.Modify({{"TotalCurrency", 1}});
                    // Failed transactions count as finished too, so the wait ends even if some
                    // changes give up; only the stored ones are reported.
                    if (g.RunUntil([&] { return g.Outcomes("ok") + g.Outcomes("failed") >= kPerChild; },
                                   200000))
                        committed = g.Outcomes("ok");
                }
            }
            ::_exit(committed);
        }
        children.push_back(pid);
    }
    for (int wait = 0; wait < 30000; ++wait) {
        if (fs::exists(fs::path(dir.path) / "ready-0") && fs::exists(fs::path(dir.path) / "ready-1")) break;
        std::this_thread::sleep_for(1ms);
    }
    // Written even when the wait ran out, so that a child that did get ready is not held up. A
    // child that never started the game returns 100 and fails the check below.
    std::ofstream((fs::path(dir.path) / "go").string()) << "go";
    int committed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit status means something only if the child ended by itself and was not killed by
        // a signal.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_LE(WEXITSTATUS(status), kPerChild) << "a child did not finish its transactions";
        EXPECT_GT(WEXITSTATUS(status), 0);
        committed += WEXITSTATUS(status);
    }
    // The total has to match what the children reported and not a fixed 20: with 10 and 8 stored
    // changes it is start + 18. A lost update would make it smaller.
    EXPECT_EQ(Stored("GameData/" + user)["TotalCurrency"], start + committed);
}

// The game itself, as a player starts it: an autoplayed launch banks what it earns.
TEST_P(Scenario, TheGameBinaryPlaysAndItsBankingIsStored) {
    const std::string xdg = dir.path + "/xdg", traceFile = dir.path + "/trace.jsonl";
    std::vector<std::string> args = {"--headless", "--autoplay", "--seconds", "40", "--trace", traceFile};
    // The binary runs as a separate process, so the provider's settings reach it as pairs of --set
    // and key=value.
    for (const auto& [k, v] : provider->Settings()) {
        args.push_back("--set");
        args.push_back(k + "=" + v);
    }
    ASSERT_EQ(saveledger::RunToEnd(xdg, args), 0);
    const std::string data = saveledger::DataPathUnder(xdg);
    std::string user;
    // No game runs in this process to ask for the user id, so it is read from the account that the
    // finished launch kept in its data directory.
    if (GetParam().network) {
        auto kept = NetworkBackend::ReadKeptAccount(data);
        ASSERT_TRUE(kept);
        user = kept->userId;
    } else {
        auto kept = EmbeddedBackend::ReadKeptAccount(data);
        ASSERT_TRUE(kept);
        user = kept->userId;
    }
    nlohmann::json last;
    std::ifstream in(traceFile);
    for (std::string line; std::getline(in, line);) {
        // With exceptions switched off, a line that is not valid JSON gives a discarded value.
        // That is not an object, so the next line skips it.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        // Overwritten by each stored transaction, so the last one remains. It stays null if none
        // was stored, which the check after the loop reports.
        if (j.is_object() && j.value("k", "") == "transaction" && j.value("outcome", "") == "ok") last = j;
    }
    ASSERT_TRUE(last.is_object()) << "no change was stored in 40 s of play";
    auto stored = provider->Store(data)->Get("GameData/" + user);
    ASSERT_TRUE(stored.ok()) << stored.error->ToString();
    // The stored document has to agree with the record that the last successful transaction wrote
    // to the trace.
    EXPECT_EQ(stored.value.fields["TotalCurrency"].get<int64_t>(),
              last["record"]["TotalCurrency"].get<int64_t>());
    EXPECT_GT(stored.value.fields["TotalCurrency"].get<int>(), 0);
}

// Each scenario above runs once per row, and the row's network flag decides in SetUp which
// provider is built.
INSTANTIATE_TEST_SUITE_P(Backends, Scenario,
                         ::testing::Values(ProviderCase{"Embedded", false}, ProviderCase{"Network", true}),
                         casename::ByName{});
