// Commits over the network: read versions checked in one transaction, a commit sent again after a
// lost reply applied once with the first answer, and every written player document checked with the
// game's own rules.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/server/ServerFixture.h"
#include "tests/support/CaseName.h"

using namespace serverclient;
using serverfixture::SharedServer;

namespace {

// The tests send commits to one server that is started on first use and lives until the program
// ends. They stay apart because nearly every test signs up a fresh player through Session and
// works on that player's own document, which does not exist until the test writes it. The usual
// path is to write a record, read its version, commit against that version and read the result
// back. The same commit ids come back for different players in the parameterised tests, which
// works only while the server keeps ids apart by player. Tests that need the operator write to
// fixed paths instead.
SharedServer& Server() {
    static SharedServer shared;
    return shared;
}

struct Session : serverfixture::SignedUpPlayer {
    using SignedUpPlayer::SignedUpPlayer;

    // A missing document is answered too, with exists set to false, so callers can look at the
    // body either way.
    Answer Read() { return client.Get("/v1/doc/" + path); }
    // Writes the whole record, reading nothing first.
    Answer Replace(const std::string& id, const Json& record) {
        return Commit(id, Json::array(), Json::array({Write("replace", path, record)}));
    }
    // Each entry in reads is a condition: the commit goes through only if that document is still
    // at the given version. An empty list means the writes are applied whatever is stored.
    Answer Commit(const std::string& id, const Json& reads, const Json& writes) {
        return client.Post("/v1/commit", CommitBody(id, reads, writes));
    }
    // Builds the condition only and sends nothing. Version 0 stands for a document that does not
    // exist.
    Json ReadAt(int64_t version) { return Json::array({Json{{"path", path}, {"version", version}}}); }
};

TEST(ServerCommit, ACommitSentAgainAfterALostReplyIsAppliedOnceAndAnswersAsTheFirstTime) {
    Session s(Server().server->url());
    ASSERT_EQ(s.Replace("first-write-of-record", ValidRecord(10)).status, 200);
    const Answer before = s.Read();
    const int64_t v = before.body["version"].get<int64_t>();

    // Going from 10 to 15 moves the document past version v. The second sending therefore carries
    // a stale read, and without the remembered id it would get 409 instead of the first answer.
    const Json banking = Json::array({Write("update", s.path, Json{{"TotalCurrency", 15}})});
    const Answer first = s.Commit("bank-run-0000000000001", s.ReadAt(v), banking);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    // The reply was lost: the game sends the very same commit again.
    const Answer again = s.Commit("bank-run-0000000000001", s.ReadAt(v), banking);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.body, first.body);
    // Even with other contents, that id has had its answer.
    const Answer other = s.Commit("bank-run-0000000000001", Json::array(),
                                  Json::array({Write("update", s.path, Json{{"TotalCurrency", 99}})}));
    EXPECT_EQ(other.body, first.body);

    const Answer after = s.Read();
    // 15 and not 99: the third commit had no reads that could conflict, so only its used id kept
    // it from being applied.
    EXPECT_EQ(after.body["fields"]["TotalCurrency"], 15);
    // The version is still the one the first sending made, so the repeats did not even rewrite the
    // same value.
    EXPECT_EQ(after.body["version"], first.body["version"]);
}

// Eight threads send one id with one read version. Only the first can pass the version check, so
// the other seven must find its stored answer; a 409 among them would mean that looking up the id
// and applying the commit are not one step.
TEST(ServerCommit, TheSameCommitSentAtOnceFromManyConnectionsIsAppliedOnce) {
    Session s(Server().server->url());
    ASSERT_EQ(s.Replace("record-for-the-race-01", ValidRecord(0)).status, 200);
    const int64_t v = s.Read().body["version"].get<int64_t>();
    // Sized before the threads start, so each writes its own element without a lock and the vector
    // never moves.
    std::vector<Answer> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            // A client per thread, so that the requests really travel side by side.
            Client c = serverfixture::PlayerClient(Server().server->url(), s.player);
            answers[i] = c.Post(
                "/v1/commit", CommitBody("the-one-race-commit-01", s.ReadAt(v),
                                         Json::array({Write("update", s.path, Json{{"TotalCurrency", 7}})})));
        });
    // All threads have to be done before answers is read.
    for (auto& t : threads)
        t.join();
    for (const auto& a : answers) {
        EXPECT_EQ(a.status, 200) << a.body.dump();
        EXPECT_EQ(a.body, answers[0].body);
    }
    EXPECT_EQ(s.Read().body["fields"]["TotalCurrency"], 7);
}

TEST(ServerCommit, AStaleReadIsAConflictAndWritesNothing) {
    Session s(Server().server->url());
    ASSERT_EQ(s.Replace("stale-setup-000000001", ValidRecord(1)).status, 200);
    const int64_t v = s.Read().body["version"].get<int64_t>();
    ASSERT_EQ(s.Commit("stale-first-000000001", s.ReadAt(v),
                       Json::array({Write("update", s.path, Json{{"TotalCurrency", 2}})}))
                  .status,
              200);
    // Carries a new id, so this is judged afresh and not answered from memory; it still names v,
    // which the commit before has replaced.
    const Answer late = s.Commit("stale-second-00000001", s.ReadAt(v),
                                 Json::array({Write("update", s.path, Json{{"TotalCurrency", 3}})}));
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.body["error"], "Aborted");
    // 2 is from the commit that won; a 3 would mean the refused write was stored.
    EXPECT_EQ(s.Read().body["fields"]["TotalCurrency"], 2);
    // A read of a document that does not exist yet is version 0, and creating it is then a conflict.
    const Answer created = s.Commit("stale-create-00000001", s.ReadAt(0),
                                    Json::array({Write("replace", s.path, ValidRecord(9))}));
    EXPECT_EQ(created.status, 409);
}

// Two threads each add one 15 times to the same number. Without the version check both could read
// 4 and both write 5, losing one; with it the second gets 409 and starts over from 5, so the end
// is exactly 30.
TEST(ServerCommit, TwoProcessesOfOnePlayerLoseNoUpdate) {
    Session s(Server().server->url());
    ASSERT_EQ(s.Replace("two-processes-setup-01", ValidRecord(0)).status, 200);
    const int kEach = 15;
    std::atomic<int> conflicts{0};
    auto game = [&](int which) {
        Client c = serverfixture::PlayerClient(Server().server->url(), s.player);
        for (int n = 0; n < kEach; ++n) {
            // Read, add one, commit if nothing changed since; on a conflict read again, as the SDK does.
            for (int attempt = 0; attempt < 200; ++attempt) {
                // Version and fields come from one answer and so belong together; reading them
                // separately could pair old fields with a newer version.
                const Answer doc = c.Get("/v1/doc/" + s.path);
                const int64_t v = doc.body["version"].get<int64_t>();
                Json fields = doc.body["fields"];
                fields["TotalCurrency"] = fields["TotalCurrency"].get<int>() + 1;
                // A new id for each attempt, such as "game1-3-0-xxxxxxxx", because a repeated one
                // would bring back an earlier answer and add nothing. The tail keeps the id from
                // being refused as too short.
                const std::string id = "game" + std::to_string(which) + "-" + std::to_string(n) + "-" +
                                       std::to_string(attempt) + "-xxxxxxxx";
                const Answer a =
                    c.Post("/v1/commit", CommitBody(id, Json::array({Json{{"path", s.path}, {"version", v}}}),
                                                    Json::array({Write("replace", s.path, fields)})));
                if (a.status == 200) break;
                // A failed assertion leaves only this lambda: the thread stops early, and the
                // other one runs on.
                ASSERT_EQ(a.status, 409) << a.body.dump();
                ++conflicts;
            }
        }
    };
    std::thread one(game, 1), two(game, 2);
    one.join();
    two.join();
    EXPECT_EQ(s.Read().body["fields"]["TotalCurrency"], 2 * kEach);
}

// An update needs an existing document, unlike a merge, which creates one. The final read makes
// sure the refusal did not leave an empty document behind.
TEST(ServerCommit, UpdatingAMissingDocumentIsNotFoundAndWritesNothing) {
    Session s(Server().server->url());
    const Answer a = s.Commit("update-missing-000001", Json::array(),
                              Json::array({Write("update", s.path, Json{{"TotalCurrency", 1}})}));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body["error"], "NotFound");
    EXPECT_FALSE(s.Read().body["exists"].get<bool>());
}

TEST(ServerCommit, FieldOrderAndMergedMapsAreKept) {
    Session s(Server().server->url());
    Json record = ValidRecord(3);
    // Here b goes in ahead of a, out of alphabetical order. After the merge the map has to read b,
    // a, c: old keys keep their places, and the new one goes to the end.
    record["Extra"] = Json{{"b", 1}, {"a", 2}};
    ASSERT_EQ(s.Replace("order-setup-000000001", record).status, 200);
    ASSERT_EQ(s.Commit("order-merge-000000001", Json::array(),
                       Json::array({Write("merge", s.path, Json{{"Extra", Json{{"c", 3}}}, {"Zed", true}})}))
                  .status,
              200);
    Json expected = record;
    expected["Extra"]["c"] = 3;
    expected["Zed"] = true;
    // Compared as text, so that the order of the keys counts as well as their values.
    EXPECT_EQ(s.Read().body["fields"].dump(), expected.dump());
}

TEST(ServerCommit, TheLastOfSeveralWritesToOneDocumentStands) {
    Session s(Server().server->url());
    // Each write has to see the result of the one before. The update would be NotFound without the
    // replace ahead of it, and the merge after the delete starts from nothing, so it must carry a
    // full valid record.
    const Answer a = s.Commit(
        "several-writes-000001", Json::array(),
        Json::array({Write("replace", s.path, ValidRecord(1)),
                     Write("update", s.path, Json{{"TotalCurrency", 4}}),
                     Json{{"kind", "delete"}, {"path", s.path}}, Write("merge", s.path, ValidRecord(6))}));
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(s.Read().body["fields"]["TotalCurrency"], 6);
}

TEST(ServerCommit, CreatingOneDocumentFromManyConnectionsAtOnceLetsOneWin) {
    Session s(Server().server->url());
    // Each read the document as missing (version 0): only the first creation may stand.
    std::vector<Answer> answers(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] {
            Client c = serverfixture::PlayerClient(Server().server->url(), s.player);
            // Unlike the race with one shared id, each thread has its own id here, so the losers
            // get a real conflict and not the winner's answer. The amount i in the record tells
            // whose creation was stored.
            answers[i] =
                c.Post("/v1/commit",
                       CommitBody("create-race-0000000" + std::to_string(i), s.ReadAt(0),
                                  Json::array({Write("replace", s.path, ValidRecord(static_cast<int>(i)))})));
        });
    for (auto& t : threads)
        t.join();
    int won = -1, refused = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].status == 200) won = static_cast<int>(i);
        refused += answers[i].status == 409;
    }
    // Guards the index below: with no winner, won is still -1 and would become a huge position.
    ASSERT_GE(won, 0);
    // Seven conflicts plus at least one success make eight, so exactly one creation went through.
    EXPECT_EQ(refused, 7);
    const Answer stored = s.Read();
    EXPECT_EQ(stored.body["fields"]["TotalCurrency"], won);
    EXPECT_EQ(stored.body["version"], answers[static_cast<size_t>(won)].body["version"]);
}

// A commit gets a single version, and every document it writes carries it, wherever its write
// stands in the list. The delete sits between the two others to show that it does not split them.
TEST(ServerCommit, EveryDocumentOneCommitWritesGetsItsVersion) {
    SharedServer& server = Server();
    Client op = serverfixture::OperatorClient(*server.server);
    const std::string a = "GameData/one-commit-a", b = "GameData/one-commit-b",
                      gone = "GameData/one-commit-c";
    // Created first, so that the delete further down has something to remove.
    ASSERT_EQ(
        op.Post("/v1/admin/commit", Json{{"writes", Json::array({Write("replace", gone, ValidRecord(1))})}})
            .status,
        200);
    const Answer both =
        op.Post("/v1/admin/commit", Json{{"writes", Json::array({Write("replace", b, ValidRecord(2)),
                                                                 Json{{"kind", "delete"}, {"path", gone}},
                                                                 Write("merge", a, ValidRecord(3))})}});
    ASSERT_EQ(both.status, 200) << both.body.dump();
    for (const std::string& path : {a, b}) {
        const Answer read = op.Get("/v1/admin/doc/" + path);
        EXPECT_EQ(read.body["version"], both.body["version"]) << path;
    }
    EXPECT_EQ(op.Get("/v1/admin/doc/" + gone).body["exists"], false);
    // A commit that only reads answers with the latest version and writes nothing.
    const Answer check =
        op.Post("/v1/admin/commit",
                Json{{"reads", Json::array({Json{{"path", a}, {"version", both.body["version"]}}})}});
    EXPECT_EQ(check.status, 200) << check.body.dump();
    // Not compared for equality, because the latest version may be past the one that this document
    // was written with.
    EXPECT_GE(check.body["version"].get<int64_t>(), both.body["version"].get<int64_t>());
}

// One field that spoils an otherwise valid record. A null value means that the key is removed, not
// that it is set to null.
struct Impossible {
    const char* name;
    const char* key;
    Json value;
};
using casename::PrintTo;

// The numbers sit just where a loose check would let them by: 3000000000 is a whole number, but
// larger than 2147483647, the most a signed 32-bit integer holds. It is written as int64_t so that
// its type is the same on every platform.
const std::vector<Impossible> kImpossible = {
    {"CurrencyWithAFraction", "TotalCurrency", -1.5},
    {"CurrencyBeyondThirtyTwoBits", "TotalCurrency", int64_t{3000000000}},
    {"CurrencyAsAList", "TotalCurrency", Json::array({1})},
    {"LevelAsText", "LengthLevel", "ten"},
    {"GuardianNeitherTrueNorFalse", "GuardianDetected", "maybe"},
    {"ThresholdsAsAListOfLists", "Event", Json::array({Json::array({100})})},
    {"FewerFlagsThanThresholds", "IsEventOnce", Json::array({false})},
    {"NoCurrencyAtAll", "TotalCurrency", nullptr},
};

class ServerRules : public ::testing::TestWithParam<Impossible> {};

// Stores a good record, then tries to replace it and to merge over it with the spoiled one. Both
// must be refused, since a merge could damage a stored document just as a replace does.
TEST_P(ServerRules, RefuseADocumentTheGameCouldNotLoad) {
    Session s(Server().server->url());
    ASSERT_EQ(s.Replace("rules-setup-000000001", ValidRecord(5)).status, 200);
    const Impossible& row = GetParam();
    Json bad = ValidRecord(5);
    // Only the missing-field row takes this branch. Merging a record without the key would leave
    // the stored value standing and be valid, which is why the loop skips that pair.
    if (row.value.is_null())
        bad.erase(row.key);
    else
        bad[row.key] = row.value;
    for (const char* kind : {"replace", "merge"}) {
        if (row.value.is_null() && std::string(kind) == "merge") continue; // a merge keeps the field
        const Answer a = s.Commit(std::string("rules-") + kind + "-0000000001", Json::array(),
                                  Json::array({Write(kind, s.path, bad)}));
        EXPECT_EQ(a.status, 400) << kind << ": " << a.body.dump();
        EXPECT_EQ(a.body["error"], "InvalidArgument");
        // The message has to name the field; otherwise a refusal for some unrelated reason would
        // pass as well.
        EXPECT_NE(a.body["message"].get<std::string>().find(row.key), std::string::npos) << a.body.dump();
    }
    // Still the record from the beginning, so neither refused write changed any part of it.
    EXPECT_EQ(s.Read().body["fields"], ValidRecord(5));
}

INSTANTIATE_TEST_SUITE_P(Impossible, ServerRules, ::testing::ValuesIn(kImpossible), casename::ByName{});

TEST(ServerCommit, TheOperatorWritesTheConfigurationOnlyWhenTheGameWouldLoadIt) {
    Client op = serverfixture::OperatorClient(*Server().server);
    const Json config = serverfixture::LoadableConfig(100);
    Json broken = config;
    // One changed field in a configuration that is accepted further down, so the refusal can only
    // be about InterFreq.
    broken["InterFreq"] = 0;
    const Answer refused = op.Post(
        "/v1/admin/commit", Json{{"writes", Json::array({Write("replace", "Data/All Data", broken)})}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body["message"].get<std::string>().find("InterFreq"), std::string::npos);
    const Answer written = op.Post(
        "/v1/admin/commit", Json{{"writes", Json::array({Write("replace", "Data/All Data", config)})}});
    ASSERT_EQ(written.status, 200) << written.body.dump();

    // Read back as an ordinary player, because players have to be able to load what the operator
    // writes.
    Session s(Server().server->url());
    const Answer read = s.client.Get("/v1/doc/Data/All%20Data");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.body["fields"], config);
    // Requested with %20 and answered with a space: the server decodes the path before looking it
    // up.
    EXPECT_EQ(read.body["path"], "Data/All Data");
}

TEST(ServerCommit, AnEventSentAgainIsKeptOnce) {
    Session s(Server().server->url());
    // Part of the player's id goes into the stream name, so the count at the end is not disturbed
    // by events from elsewhere on the shared server.
    const Json event{{"eventId", "impression-00000000001"},
                     {"stream", "impressions-" + s.player.userId.substr(0, 8)},
                     {"event", Json{{"network", "built-in"}, {"revenue", 0.002}}}};
    const Answer first = s.client.Post("/v1/events", event);
    const Answer again = s.client.Post("/v1/events", event);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    // The repeat gets the first answer again, as with commits, so a sender that missed the reply
    // cannot tell the difference and need not.
    EXPECT_EQ(again.body, first.body);
    Client op = serverfixture::OperatorClient(*Server().server);
    const Answer listed = op.Get("/v1/admin/events/" + event["stream"].get<std::string>());
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body["events"].size(), 1u);
}

struct Damaged {
    const char* name;
    // Null means that the body is too long to write out here and is built in the test.
    const char* body;
};
// Several rows use the path a/b, which is not the player's own and would be refused with 403 in a
// sound commit. They expect 400, so the form of the body has to be checked before the access
// rules. The integer 18446744073709551615 is 2^64 - 1: it fits an unsigned 64-bit number but not a
// signed one, so the signed range is what counts.
const std::vector<Damaged> kDamaged = {
    {"NotJson", "{\"commitId\": "},
    {"NotAnObject", "[1, 2]"},
    {"NoCommitId", "{\"writes\": []}"},
    {"ShortCommitId", "{\"commitId\": \"short\", \"writes\": []}"},
    {"UnknownKind",
     "{\"commitId\": \"damaged-kind-00000001\", \"writes\": [{\"kind\": \"append\", \"path\": \"a/b\"}]}"},
    {"PathWithoutSlash", "{\"commitId\": \"damaged-path-00000001\", \"writes\": [{\"kind\": \"replace\", "
                         "\"path\": \"ab\", \"fields\": {}}]}"},
    {"PathWithTwoSlashes", "{\"commitId\": \"damaged-path-00000002\", \"writes\": [{\"kind\": \"replace\", "
                           "\"path\": \"a/b/c\", \"fields\": {}}]}"},
    {"FieldsNotAMap", "{\"commitId\": \"damaged-fields-000001\", \"writes\": [{\"kind\": \"replace\", "
                      "\"path\": \"a/b\", \"fields\": 3}]}"},
    {"ReadWithoutVersion", "{\"commitId\": \"damaged-read-00000001\", \"reads\": [{\"path\": \"a/b\"}]}"},
    {"NestedDeeperThanSixtyFourLevels", nullptr},
    {"IntegerBeyondSixtyFourBits",
     "{\"commitId\": \"damaged-number-000001\", \"writes\": [{\"kind\": \"merge\", \"path\": \"a/b\", "
     "\"fields\": {\"x\": 18446744073709551615}}]}"},
};

class ServerDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(ServerDamaged, CommitIsRefusedWithAClearError) {
    Session s(Server().server->url());
    std::string body;
    if (GetParam().body) {
        body = GetParam().body;
    } else { // brackets up to the size limit
        // The brackets are balanced, so this is proper JSON and only its depth is wrong. At a
        // little over 60000 bytes it stays below the size that is answered with 413, while a
        // parser that went one call deeper for each bracket could run out of stack.
        body =
            "{\"commitId\": \"damaged-depth-0000001\", \"writes\": [{\"kind\": \"merge\", \"path\": \"a/b\", "
            "\"fields\": {\"x\": " +
            std::string(30000, '[') + std::string(30000, ']') + "}}]}";
    }
    // Sent as raw text, because Post takes a Json value and could not carry a body that does not
    // parse.
    const Answer a = s.client.Send("POST", "/v1/commit", body);
    EXPECT_EQ(a.status, 400) << a.body.dump();
    EXPECT_EQ(a.body["error"], "InvalidArgument");
    EXPECT_FALSE(a.body["message"].get<std::string>().empty());
}

INSTANTIATE_TEST_SUITE_P(Bodies, ServerDamaged, ::testing::ValuesIn(kDamaged), casename::ByName{});

} // namespace
