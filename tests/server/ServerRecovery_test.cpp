// The service and its database going away and coming back: a server killed in the middle of a
// load keeps every commit it acknowledged and applies none twice; a database stopped for a while
// makes /health say so and requests work again once it returns; a server started against a
// database it cannot reach says which one and why.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/server/ServerFixture.h"

using namespace serverclient;

namespace {

// Where the players send their requests: the server's address changes when it is restarted.
class Target {
public:
    explicit Target(std::string url) : url_(std::move(url)) {}
    std::string url() {
        std::lock_guard<std::mutex> lock(mutex_);
        return url_;
    }
    void Set(std::string url) {
        std::lock_guard<std::mutex> lock(mutex_);
        url_ = std::move(url);
    }

private:
    std::mutex mutex_;
    std::string url_;
};

TEST(ServerRecovery, AServerKilledMidLoadKeepsEveryAcknowledgedCommitAndAppliesNoneTwice) {
    const std::string db = PgCluster::Shared().CreateDatabase();
    ServerProcess server(ServerProcess::Options{{db}, {}, "", ""});
    Target target(server.url());
    const int kPlayers = 4, kCommits = 30;
    std::atomic<int> acknowledged{0};
    std::atomic<bool> failed{false};
    std::vector<std::string> ids(kPlayers);

    auto player = [&](int which) {
        Client signup(target.url());
        Player p = SignUp(signup);
        if (p.token.empty()) {
            failed = true;
            return;
        }
        ids[static_cast<size_t>(which)] = p.userId;
        const std::string path = "GameData/" + p.userId;
        int64_t version = 0;
        int currency = 0;
        for (int n = 0; n < kCommits && !failed; ++n) {
            Json record = ValidRecord(currency + 1);
            const Json body =
                CommitBody("load-" + std::to_string(which) + "-" + std::to_string(n) + "-0000000000",
                           Json::array({Json{{"path", path}, {"version", version}}}),
                           Json::array({Write("replace", path, record)}));
            // Sent until it has an answer, with the same id each time: a reply lost to the kill
            // comes back from the restarted server as it was.
            Answer a;
            for (int attempt = 0; attempt < 600 && a.status != 200; ++attempt) {
                Client c = serverfixture::PlayerClient(target.url(), p);
                a = c.Post("/v1/commit", body);
                if (a.status == 200) break;
                if (a.status != 0 && a.status != 503) {
                    ADD_FAILURE() << "commit answered " << a.status << " " << a.body.dump();
                    failed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (a.status != 200) {
                failed = true;
                return;
            }
            version = a.body["version"].get<int64_t>();
            ++currency;
            ++acknowledged;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlayers; ++i)
        threads.emplace_back(player, i);
    // Kill it once a part of the load is through, then start it again.
    for (int i = 0; i < 2000 && acknowledged < kPlayers * kCommits / 3 && !failed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.Kill();
    const int atKill = acknowledged;
    server.Restart();
    target.Set(server.url());
    for (auto& t : threads)
        t.join();
    ASSERT_FALSE(failed);
    EXPECT_LT(atKill, kPlayers * kCommits) << "the kill came after the load: it proves nothing";

    Client op = serverfixture::OperatorClient(server);
    for (const auto& id : ids) {
        const Answer doc = op.Get("/v1/admin/doc/GameData/" + id);
        ASSERT_EQ(doc.status, 200);
        EXPECT_EQ(doc.body["fields"]["TotalCurrency"], kCommits) << id;
    }
}

TEST(ServerRecovery, ADatabaseStoppedForFiveSecondsIsReportedAndRequestsWorkWhenItReturns) {
    PgCluster cluster; // its own: stopping the shared one would pull it from under other tests
    const std::string db = cluster.CreateDatabase();
    ServerProcess server(ServerProcess::Options{{db}, {}, "", ""});
    Client c(server.url());
    serverfixture::SignedUpPlayer signedUp(server.url());
    ASSERT_FALSE(signedUp.player.token.empty());
    Client& player = signedUp.client;
    const std::string& path = signedUp.path;
    ASSERT_EQ(player
                  .Post("/v1/commit", CommitBody("before-outage-0000001", Json::array(),
                                                 Json::array({Write("replace", path, ValidRecord(1))})))
                  .status,
              200);
    ASSERT_EQ(c.Send("HEAD", "/health").status, 200);

    cluster.Stop();
    int health = 0;
    for (int i = 0; i < 100 && health != 503; ++i) {
        health = Client(server.url()).Send("HEAD", "/health").status;
        if (health != 503) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(health, 503);
    const Answer during =
        player.Post("/v1/commit", CommitBody("during-outage-0000001", Json::array(),
                                             Json::array({Write("update", path, Json{{"RvCount", 1}})})));
    EXPECT_EQ(during.status, 503) << during.body.dump();
    EXPECT_EQ(during.body["error"], "Unavailable");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    cluster.Start();

    for (int i = 0; i < 100 && health != 200; ++i) {
        health = Client(server.url()).Send("GET", "/health").status;
        if (health != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(health, 200);
    // The commit that met the outage is sent again and applied now, once.
    Answer again;
    for (int i = 0; i < 50 && again.status != 200; ++i) {
        again =
            player.Post("/v1/commit", CommitBody("during-outage-0000001", Json::array(),
                                                 Json::array({Write("update", path, Json{{"RvCount", 1}})})));
        if (again.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(again.status, 200) << again.body.dump();
    const Answer doc = player.Get("/v1/doc/" + path);
    ASSERT_EQ(doc.status, 200) << doc.body.dump(); // an error has no fields to read
    EXPECT_EQ(doc.body["fields"]["RvCount"], 1);
}

TEST(ServerRecovery, ADatabaseUnreachableAtStartIsNamedWithoutItsPassword) {
    std::string log;
    const int rc =
        ServerProcess::RunToExit({"--listen", "127.0.0.1:0", "--token-key", "/dev/null", "--database",
                                  "postgresql://pinata:hunter2-very-secret@127.0.0.1:1/nowhere"},
                                 &log);
    EXPECT_EQ(rc, 2) << log; // the empty key file comes first
    // With a key, it waits for the database, then gives up and says which one.
    const serverfixture::TokenKeyFile key;
    const int rc2 = ServerProcess::RunToExit({"--listen", "127.0.0.1:0", "--token-key", key.path,
                                              "--connect-wait", "1", "--database",
                                              "postgresql://pinata:hunter2-very-secret@127.0.0.1:1/nowhere"},
                                             &log);
    EXPECT_EQ(rc2, 1);
    EXPECT_NE(log.find("unreachable"), std::string::npos) << log;
    EXPECT_NE(log.find("\"nowhere\" at 127.0.0.1:1"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST(ServerRecovery, InstancesStartingTogetherOnAFreshDatabaseMigrateItOnce) {
    const std::string db = PgCluster::Shared().CreateDatabase();
    // Instances of one service share its token key.
    const serverfixture::TokenKeyFile key;
    std::vector<std::unique_ptr<ServerProcess>> servers(3);
    std::vector<std::thread> starts;
    std::atomic<int> failures{0};
    for (auto& s : servers)
        starts.emplace_back([&] {
            try {
                s = std::make_unique<ServerProcess>(ServerProcess::Options{{db}, {}, key.path, ""});
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& t : starts)
        t.join();
    ASSERT_EQ(failures, 0);
    const std::string name = db.substr(db.find(":///") + 4, db.find('?') - db.find(":///") - 4);
    EXPECT_EQ(
        PgCluster::Shared().Sql(name, "SELECT count(*), count(DISTINCT version) FROM schema_migrations"),
        "1|1");
    // Stateless: what one instance writes, another reads.
    Client c(servers[0]->url());
    Player p = SignUp(c);
    Client one = serverfixture::PlayerClient(servers[1]->url(), p);
    ASSERT_EQ(one.Post("/v1/commit",
                       CommitBody("one-instance-write-01", Json::array(),
                                  Json::array({Write("replace", "GameData/" + p.userId, ValidRecord(42))})))
                  .status,
              200)
        << servers[1]->Log();
    Client two = serverfixture::PlayerClient(servers[2]->url(), p);
    EXPECT_EQ(two.Get("/v1/doc/GameData/" + p.userId).body["fields"]["TotalCurrency"], 42)
        << servers[2]->Log();
}

TEST(ServerRecovery, LogsHoldNoSecretTokenOrKey) {
    const std::string db = PgCluster::Shared().CreateDatabase();
    ServerProcess server(ServerProcess::Options{{db}, {}, "", ""});
    serverfixture::SignedUpPlayer signedUp(server.url());
    const Player& p = signedUp.player;
    Client& player = signedUp.client;
    player.Post("/v1/commit", CommitBody("log-check-commit-0001", Json::array(),
                                         Json::array({Write("replace", signedUp.path, ValidRecord())})));
    player.Send("POST", "/v1/commit", "{broken");
    Client op = serverfixture::OperatorClient(server);
    op.Get("/v1/admin/list/GameData");
    server.Stop();
    const std::string log = server.Log();
    EXPECT_EQ(log.find(p.secret), std::string::npos);
    EXPECT_EQ(log.find(p.token), std::string::npos);
    EXPECT_EQ(log.find(p.token.substr(p.token.rfind('.') + 1)), std::string::npos);
    EXPECT_EQ(log.find(server.operatorKey()), std::string::npos);
    EXPECT_EQ(log.find(server.tokenKey()), std::string::npos);
}

} // namespace
