// Players spread over two databases on two clusters by a hash of their id, the configuration on
// the first, read by everyone; events numbered uniquely over both.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "server/ShardMap.h"
#include "tests/server/ServerFixture.h"

using namespace serverclient;

namespace {

std::string NameOf(const std::string& url) {
    const size_t start = url.find(":///") + 4;
    return url.substr(start, url.find('?') - start);
}

TEST(ServerShards, PlayersSpreadOverTwoClustersAndAllReadTheConfigurationFromTheFirst) {
    PgCluster& first = PgCluster::Shared();
    PgCluster second;
    const std::string a = first.CreateDatabase(), b = second.CreateDatabase();
    ServerProcess server(ServerProcess::Options{{a, b}, {}, "", ""});

    Client op = serverfixture::OperatorClient(server);
    const Json config = serverfixture::LoadableConfig(250);
    ASSERT_EQ(op.Post("/v1/admin/commit",
                      Json{{"writes", Json::array({Write("replace", "Data/All Data", config)})}})
                  .status,
              200);

    const ShardMap shards(2);
    std::vector<Player> players;
    std::set<int64_t> eventIds;
    for (int i = 0; i < 24; ++i) {
        serverfixture::SignedUpPlayer signedUp(server.url());
        const Player& p = signedUp.player;
        ASSERT_FALSE(p.token.empty());
        Client& pc = signedUp.client;
        const Answer cfg = pc.Get("/v1/doc/Data/All%20Data");
        ASSERT_EQ(cfg.status, 200);
        EXPECT_EQ(cfg.body["fields"]["TotalCurrency"], 250);
        ASSERT_EQ(pc.Post("/v1/commit",
                          CommitBody("shard-write-" + std::to_string(i) + "-000000000", Json::array(),
                                     Json::array({Write("replace", "GameData/" + p.userId, ValidRecord(i))})))
                      .status,
                  200);
        const Answer e =
            pc.Post("/v1/events", Json{{"eventId", "shard-event-" + std::to_string(i) + "-00000000"},
                                       {"stream", "milestones"},
                                       {"event", Json{{"n", i}}}});
        ASSERT_EQ(e.status, 200);
        eventIds.insert(e.body["id"].get<int64_t>());
        players.push_back(p);
    }

    // Each player's account and document are on the database its id picks, and only there.
    auto lines = [](const std::string& text) {
        std::set<std::string> out;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.insert(line);
        return out;
    };
    const auto docsA =
        lines(first.Sql(NameOf(a), "SELECT doc_id FROM documents WHERE collection = 'GameData'"));
    const auto docsB =
        lines(second.Sql(NameOf(b), "SELECT doc_id FROM documents WHERE collection = 'GameData'"));
    const auto accountsA = lines(first.Sql(NameOf(a), "SELECT user_id FROM accounts"));
    const auto accountsB = lines(second.Sql(NameOf(b), "SELECT user_id FROM accounts"));
    int onFirst = 0, onSecond = 0;
    for (const auto& p : players) {
        const bool there = shards.ForUser(p.userId) == 0;
        (there ? onFirst : onSecond)++;
        EXPECT_EQ(docsA.count(p.userId), there ? 1u : 0u);
        EXPECT_EQ(docsB.count(p.userId), there ? 0u : 1u);
        EXPECT_EQ(accountsA.count(p.userId), there ? 1u : 0u);
        EXPECT_EQ(accountsB.count(p.userId), there ? 0u : 1u);
    }
    EXPECT_GT(onFirst, 0);
    EXPECT_GT(onSecond, 0);
    EXPECT_EQ(first.Sql(NameOf(a), "SELECT count(*) FROM documents WHERE collection = 'Data'"), "1");
    EXPECT_EQ(second.Sql(NameOf(b), "SELECT count(*) FROM documents WHERE collection = 'Data'"), "0");

    // The operator sees both databases as one.
    const Answer ids = op.Get("/v1/admin/list/GameData");
    ASSERT_EQ(ids.status, 200);
    EXPECT_EQ(ids.body["ids"].size(), players.size());
    EXPECT_EQ(eventIds.size(), players.size());
    const Answer events = op.Get("/v1/admin/events/milestones?after=0&limit=1000");
    ASSERT_EQ(events.status, 200);
    ASSERT_EQ(events.body["events"].size(), players.size());
    for (size_t i = 1; i < events.body["events"].size(); ++i)
        EXPECT_LT(events.body["events"][i - 1]["id"].get<int64_t>(),
                  events.body["events"][i]["id"].get<int64_t>());
    const int64_t middle = events.body["events"][11]["id"].get<int64_t>();
    const Answer rest = op.Get("/v1/admin/events/milestones?after=" + std::to_string(middle) + "&limit=5");
    ASSERT_EQ(rest.body["events"].size(), 5u);
    EXPECT_EQ(rest.body["events"][0]["id"], events.body["events"][12]["id"]);
}

TEST(ServerShards, ADatabaseListThatMovedADatabaseIsRefusedAtStart) {
    const std::string a = PgCluster::Shared().CreateDatabase(), b = PgCluster::Shared().CreateDatabase();
    { ServerProcess server(ServerProcess::Options{{a, b}, {}, "", ""}); }
    std::string log;
    const serverfixture::TokenKeyFile key;
    const int rc = ServerProcess::RunToExit(
        {"--listen", "127.0.0.1:0", "--token-key", key.path, "--database", b, "--database", a}, &log);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(log.find("was set up as database 2 of 2"), std::string::npos) << log;
}

} // namespace
