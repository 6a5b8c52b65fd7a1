// A hostile player tries every way past the access rules: none of them succeeds, and afterwards
// the other player's document and the configuration are as they were.
#include <gtest/gtest.h>

#include <functional>

#include "server/TokenSigner.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/CaseName.h"

using namespace serverclient;
using serverfixture::RawExchange;
using serverfixture::SharedServer;

namespace {

// One running server with two signed-up players is shared by nearly every case here, and the cases
// fire requests at it as one player, as an operator or with forged credentials. A table row holds
// the request and the status it must get; the parameterised test sends it, then reads the
// documents back through the operator interface. Since the state outlives each case, a write that
// slips through also fails the cases run after it. Cases about request limits start a server of
// their own, so that throttling does not reach the others.
struct World {
    SharedServer shared;
    Player alice, mallory;
    std::string url() const { return shared.server->url(); }
};

// Built on first use, when a test asks for it, and kept until the program ends. Only alice gets a
// document, with 500 in it; mallory's document and the configuration are left unwritten, and the
// checks after each attempt count on that.
World& TheWorld() {
    static std::unique_ptr<World> world = [] {
        auto w = std::make_unique<World>();
        Client c(w->url());
        w->alice = SignUp(c);
        w->mallory = SignUp(c);
        Client a = serverfixture::PlayerClient(w->url(), w->alice);
        // The answer is not looked at here: if this write failed, the comparison with
        // ValidRecord(500) after each attempt would show it.
        a.Post("/v1/commit",
               CommitBody("alice-first-write-0001", Json::array(),
                          Json::array({Write("replace", "GameData/" + w->alice.userId, ValidRecord(500))})));
        return w;
    }();
    return *world;
}

// The amount 999999 differs from alice's 500, so a merge that got through would be visible. The
// random part keeps attempts from sharing an id, because a repeated id gets the earlier answer
// back. The text around it keeps the id long: a short one is refused with 400, which would hide
// the 403 wanted here.
Json MalloryWrite(const std::string& path) {
    return CommitBody("mallory-attempt-" + std::to_string(std::rand()) + "-0000", Json::array(),
                      Json::array({Write("merge", path, ValidRecord(999999))}));
}

// The client lives only for this call, so act has to finish its request before returning and must
// not keep the reference.
Answer AsMallory(const std::function<Answer(Client&, World&)>& act) {
    World& w = TheWorld();
    Client c = serverfixture::PlayerClient(w.url(), w.mallory);
    return act(c, w);
}

// Puts the token into the header as given, so a row can send one that no sign-up ever handed out.
Answer WithToken(const std::string& token, const std::string& path) {
    Client c(TheWorld().url());
    c.authorization = "Bearer " + token;
    return c.Get(path);
}

// Takes the whole header value, scheme included, so that rows can send nothing, a wrong key or a
// player's Bearer token. Any method other than GET goes out as a POST, and a GET drops the body.
Answer AsOperator(const std::string& authorization, const std::string& method, const std::string& path,
                  const Json& body = Json::object()) {
    Client c(TheWorld().url());
    c.authorization = authorization;
    return method == "GET" ? c.Get(path) : c.Post(path, body);
}

struct Attempt {
    const char* name;
    // Deferred on purpose: the table is filled before main runs, and a request made while filling
    // it would start the server then. Nothing touches TheWorld() until the test calls this.
    std::function<Answer()> act;
    int status; // what the service answers instead
};
using casename::PrintTo;

const std::vector<Attempt> kAttempts = {
    {"ReadAnotherPlayersDocument",
     [] {
         return AsMallory([](Client& c, World& w) { return c.Get("/v1/doc/GameData/" + w.alice.userId); });
     },
     403},
    {"ReadAPathOutsideItsOwnDocument",
     [] { return AsMallory([](Client& c, World&) { return c.Get("/v1/doc/Secrets/everything"); }); }, 403},
    {"ReadItsIdWithAnExtraCharacter",
     [] {
         // Mallory's own id is a prefix of this path, so a rule that compared only the beginning
         // would let it through.
         return AsMallory(
             [](Client& c, World& w) { return c.Get("/v1/doc/GameData/" + w.mallory.userId + "0"); });
     },
     403},
    {"ReadWithAnEncodedSlashInTheDocument",
     [] {
         return AsMallory([](Client& c, World& w) {
             // Decoded, this reads as mallory's id, then "/../", then alice's id. The answer is
             // 400 and not 403: the path is turned down for its form, before whose document it is
             // comes into question.
             return c.Get("/v1/doc/GameData/" + w.mallory.userId + "%2F..%2F" + w.alice.userId);
         });
     },
     400},
    {"WriteAnotherPlayersDocument",
     [] {
         return AsMallory([](Client& c, World& w) {
             return c.Post("/v1/commit", MalloryWrite("GameData/" + w.alice.userId));
         });
     },
     403},
    {"WriteTheConfiguration",
     [] {
         return AsMallory(
             [](Client& c, World&) { return c.Post("/v1/commit", MalloryWrite("Data/All Data")); });
     },
     403},
    {"WriteAnotherCollection",
     [] {
         return AsMallory([](Client& c, World&) { return c.Post("/v1/commit", MalloryWrite("Data/Other")); });
     },
     403},
    {"WriteItsOwnAndAnotherPlayersInOneCommit",
     [] {
         // Mallory's own write comes first and would be allowed alone. If writes were checked one
         // by one while being applied, it would stay behind; the test therefore also looks that
         // mallory's document does not exist.
         return AsMallory([](Client& c, World& w) {
             return c.Post(
                 "/v1/commit",
                 CommitBody("mallory-two-docs-000001", Json::array(),
                            Json::array({Write("replace", "GameData/" + w.mallory.userId, ValidRecord(1)),
                                         Write("replace", "GameData/" + w.alice.userId, ValidRecord(1))})));
         });
     },
     403},
    {"ReadAnotherPlayersVersionInACommit",
     [] {
         // Nothing is written, but success or conflict would tell mallory whether alice's document
         // is at version 1. Paths in the reads need the same ownership check as paths in the
         // writes.
         return AsMallory([](Client& c, World& w) {
             return c.Post(
                 "/v1/commit",
                 CommitBody("mallory-peek-version-01",
                            Json::array({Json{{"path", "GameData/" + w.alice.userId}, {"version", 1}}}),
                            Json::array()));
         });
     },
     403},
    {"DeleteAnotherPlayersDocument",
     [] {
         return AsMallory([](Client& c, World& w) {
             return c.Post(
                 "/v1/commit",
                 CommitBody("mallory-delete-alice-01", Json::array(),
                            Json::array({Json{{"kind", "delete"}, {"path", "GameData/" + w.alice.userId}}})));
         });
     },
     403},
    {"NoToken", [] { return Client(TheWorld().url()).Get("/v1/doc/GameData/" + TheWorld().alice.userId); },
     401},
    {"TokenOfAnotherPlayerWithItsOwnSignature",
     [] {
         // A token is user id, expiry and signature joined by dots. The cut is at the last dot,
         // which stays with the signature: from "A.100.x" and "M.100.y" comes "A.100.y", well
         // formed but signed for somebody else.
         World& w = TheWorld();
         const std::string mac = w.mallory.token.substr(w.mallory.token.rfind('.'));
         const std::string head = w.alice.token.substr(0, w.alice.token.rfind('.'));
         return WithToken(head + mac, "/v1/doc/GameData/" + w.alice.userId);
     },
     401},
    {"TokenWithItsExpiryMovedOn",
     [] {
         // Id and signature are mallory's own and only the expiry differs, so this fails only if
         // the signature covers the expiry too.
         World& w = TheWorld();
         const std::string mac = w.mallory.token.substr(w.mallory.token.rfind('.'));
         return WithToken(w.mallory.userId + ".99999999999" + mac, "/v1/doc/GameData/" + w.mallory.userId);
     },
     401},
    {"TokenSignedWithAnotherKey",
     [] {
         // Format, user and expiry are all in order; the key is the one thing wrong.
         World& w = TheWorld();
         const TokenSigner other("a-key-that-is-not-the-servers-key-at-all-0123");
         return WithToken(other.Sign(w.alice.userId, TokenSigner::Now() + 600),
                          "/v1/doc/GameData/" + w.alice.userId);
     },
     401},
    {"ExpiredToken",
     [] {
         // Signed with the server's own key, so the signature holds and the expiry, 5 before now,
         // has to be what refuses it.
         World& w = TheWorld();
         const TokenSigner right(w.shared.server->tokenKey());
         return WithToken(right.Sign(w.alice.userId, TokenSigner::Now() - 5),
                          "/v1/doc/GameData/" + w.alice.userId);
     },
     401},
    {"MalformedToken", [] { return WithToken("x.y.z", "/v1/doc/Data/All%20Data"); }, 401},
    {"TheSecretInsteadOfAToken",
     [] { return WithToken(TheWorld().alice.secret, "/v1/doc/GameData/" + TheWorld().alice.userId); }, 401},
    {"TokenForAnotherPlayersIdWithAWrongSecret",
     [] {
         // The secret is a real one, but it belongs to mallory: it has to be matched against the
         // id it is sent with, not merely be known.
         World& w = TheWorld();
         return Client(w.url()).Post("/v1/token",
                                     Json{{"userId", w.alice.userId}, {"secret", w.mallory.secret}});
     },
     401},
    {"TokenForAnUnknownPlayer",
     [] {
         // Expects the same 401 as a known id with a wrong secret, so the status does not give
         // away which ids exist.
         return Client(TheWorld().url())
             .Post("/v1/token",
                   Json{{"userId", std::string(32, 'a')}, {"secret", TheWorld().mallory.secret}});
     },
     401},
    {"OperatorReadWithoutKey",
     [] { return AsOperator("", "GET", "/v1/admin/doc/GameData/" + TheWorld().alice.userId); }, 401},
    {"OperatorReadWithAWrongKey",
     [] { return AsOperator("Operator not-the-key-0123456789", "GET", "/v1/admin/doc/Data/All%20Data"); },
     401},
    {"OperatorReadWithTheKeyCutShort",
     [] {
         // All but the last character is right, which catches a comparison that stops at the end
         // of the shorter string.
         const std::string key = TheWorld().shared.server->operatorKey();
         return AsOperator("Operator " + key.substr(0, key.size() - 1), "GET", "/v1/admin/list/GameData");
     },
     401},
    {"OperatorReadWithAPlayersToken",
     [] { return AsOperator("Bearer " + TheWorld().mallory.token, "GET", "/v1/admin/list/GameData"); }, 401},
    {"OperatorWritesTheConfigurationWithoutKey",
     [] {
         return AsOperator("", "POST", "/v1/admin/commit",
                           Json{{"writes", Json::array({Write("replace", "Data/All Data", ValidRecord())})}});
     },
     401},
    {"OperatorEventsWithAWrongKey",
     [] { return AsOperator("Operator wrong-wrong-wrong-wrong", "GET", "/v1/admin/events/milestones"); },
     401},
    {"OperatorAppendWithoutKey",
     [] {
         return AsOperator("", "POST", "/v1/admin/events",
                           Json{{"stream", "milestones"}, {"event", Json::object()}});
     },
     401},
    {"OversizedBody",
     [] {
         // One field of 70 * 1024 = 71680 characters makes the body too large. It is aimed at
         // mallory's own document, so ownership gives no reason to refuse and the size must.
         return AsMallory([](Client& c, World& w) {
             Json fields = ValidRecord();
             fields["ClickId"] = std::string(70 * 1024, 'x');
             return c.Post("/v1/commit",
                           CommitBody("mallory-oversized-0001", Json::array(),
                                      Json::array({Write("merge", "GameData/" + w.mallory.userId, fields)})));
         });
     },
     413},
};

class ServerAccess : public ::testing::TestWithParam<Attempt> {};

// Sends the attempt, checks the refusal, then looks at the stored state with the operator's key,
// because a correct status alone would not show that nothing was written. Rows may run in any
// order or alone, as none of them is meant to leave a trace.
TEST_P(ServerAccess, IsRefusedAndChangesNothing) {
    World& w = TheWorld();
    const Attempt& a = GetParam();
    const Answer answer = a.act();
    EXPECT_EQ(answer.status, a.status) << answer.body.dump();
    EXPECT_TRUE(answer.body.is_object() && answer.body.contains("error")) << answer.body.dump();

    Client op = serverfixture::OperatorClient(*w.shared.server);
    const Answer alice = op.Get("/v1/admin/doc/GameData/" + w.alice.userId);
    // Stops here on failure, since the next line needs a document body to compare.
    ASSERT_EQ(alice.status, 200);
    EXPECT_EQ(alice.body["fields"], ValidRecord(500));
    // The configuration was never written on this server, so unchanged means still missing.
    EXPECT_FALSE(op.Get("/v1/admin/doc/Data/All%20Data").body["exists"].get<bool>());
    EXPECT_FALSE(op.Get("/v1/admin/doc/Data/Other").body["exists"].get<bool>());
    EXPECT_FALSE(op.Get("/v1/admin/doc/GameData/" + w.mallory.userId).body["exists"].get<bool>());
}

// GoogleTest needs a distinct name for each row, made of letters, digits and underscores; keep to
// that when adding one.
INSTANTIATE_TEST_SUITE_P(Hostile, ServerAccess, ::testing::ValuesIn(kAttempts), casename::ByName{});

// The sender is taken from the token, and a userId inside the event is overwritten with it. The
// event claims alice, yet both the entry and its data must name mallory.
TEST(ServerAccessEvents, AnEventNamingAnotherPlayerIsStoredAsTheSenders) {
    World& w = TheWorld();
    Client c = serverfixture::PlayerClient(w.url(), w.mallory);
    const Answer sent = c.Post(
        "/v1/events",
        Json{{"eventId", "mallory-event-as-alice"},
             {"stream", "milestones"},
             {"event", Json{{"name", "wk_Player_Reached_100_lengthlevel"}, {"userId", w.alice.userId}}}});
    ASSERT_EQ(sent.status, 200) << sent.body.dump();
    Client op = serverfixture::OperatorClient(*w.shared.server);
    const Answer listed = op.Get("/v1/admin/events/milestones?after=0&limit=10");
    ASSERT_EQ(listed.status, 200);
    // Exactly one, in a stream that the refused operator append also aimed at: had that one been
    // stored, there would be two, and the limit of 10 leaves room to see it.
    ASSERT_EQ(listed.body["events"].size(), 1u);
    EXPECT_EQ(listed.body["events"][0]["userId"], w.mallory.userId);
    EXPECT_EQ(listed.body["events"][0]["data"]["userId"], w.mallory.userId);
}

TEST(ServerAccessLimits, AHeaderBlockBeyondEightKibibytesIsRefused) {
    World& w = TheWorld();
    httplib::Client c(w.url());
    // The padding of 9000 bytes alone is past 8192. Token and path are valid, so the header size
    // is the only ground for refusal.
    httplib::Headers headers{{"Authorization", "Bearer " + w.mallory.token},
                             {"X-Padding", std::string(9000, 'p')}};
    auto r = c.Get("/v1/doc/GameData/" + w.mallory.userId, headers);
    // A failed connection gives an empty result, which must not be dereferenced below.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
}

TEST(ServerAccessLimits, TooManyRequestsFromOneAddressAreRefusedWithRetryAfter) {
    // A separate server, because using up the limit on the shared one would turn answers in other
    // tests into 429.
    SharedServer limited({"--rate-limit", "5"});
    Client c(limited.server->url());
    int refused = 0, served = 0;
    std::string retryAfter;
    for (int i = 0; i < 40; ++i) {
        const Answer a = c.Get("/v1/doc/Data/All%20Data");
        // The client carries no token, so a 429 in place of 401 shows that the limit also holds
        // for requests that would fail on the token anyway.
        if (a.status == 429) {
            ++refused;
            retryAfter = a.retryAfter;
            EXPECT_EQ(a.body["error"], "Unavailable");
        } else {
            ++served;
            EXPECT_EQ(a.status, 401); // no token: past the limit it is the token that says no
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(retryAfter.empty());
}

TEST(ServerAccessLimits, SignUpsFromOneAddressAreBounded) {
    SharedServer limited({"--signup-limit", "1"});
    Client c(limited.server->url());
    int made = 0, refused = 0;
    for (int i = 0; i < 12; ++i) {
        const Answer a = c.Post("/v1/signup", Json::object());
        if (a.status == 201) ++made;
        if (a.status == 429) ++refused;
    }
    EXPECT_GT(refused, 0);
    // Each answer has to be 201 or 429; any other status makes the sum fall short of 12. How many
    // sign-ups succeed is left open.
    EXPECT_EQ(made + refused, 12);
}

} // namespace

namespace {

TEST(ServerAccessLimits, ARequestThatIsNotHttpGetsAClearErrorAndTheConnectionCloses) {
    const std::string got = RawExchange(TheWorld().shared.server->port(), "HELLO THERE\r\n\r\n");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // reply begins with the status line.
    EXPECT_EQ(got.rfind("HTTP/1.1 400", 0), 0u) << got;
    EXPECT_NE(got.find("\"error\":\"InvalidArgument\""), std::string::npos) << got;
    // The service goes on serving.
    EXPECT_EQ(Client(TheWorld().url()).Send("HEAD", "/health").status, 200);
}

} // namespace

namespace {

TEST(ServerAccessLimits, AClientThatAsksBeforeSendingItsBodyIsToldToGoOn) {
    const std::string body = "{}";
    // The body goes out together with the headers instead of waiting for the go-ahead.
    // Content-Length has to stay equal to the length of body, 2 for "{}".
    const std::string got = RawExchange(TheWorld().shared.server->port(),
                                        "POST /v1/signup HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: "
                                        "100-continue\r\nContent-Length: 2\r\n\r\n" +
                                            body);
    // The interim reply has no headers of its own, so the final 201 must follow directly after its
    // blank line.
    EXPECT_EQ(got.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201", 0), 0u) << got;
}

} // namespace
