// The network backend against a small stand-in of the service that keeps to the wire contract
// (docs/server.md) in memory, and a relay that loses replies and goes away on demand. The real
// service is tried in tests/backend/Providers_test.cpp.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/engine/Engine.h"
#include "platform/io/WebRequest.h"
#include "providers/backend/NetworkBackend.h"
#include "tests/support/CaseName.h"
#include "tests/support/FakeService.h"
#include "tests/support/TcpProxy.h"
#include "tests/support/TestFiles.h"

using namespace engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using testnet::FakeService;

// The data path decides what a launch finds on disk: two engines made with the same directory act
// as two launches on one device.
EngineOptions Options(const std::string& dir) {
    EngineOptions o;
    o.audio = AudioMode::None;
    o.dataPath = dir;
    return o;
}

// Requests go from the engine's backend through the proxy to the fake service, so a test can break
// the connection without touching what the service holds. The service comes before the proxy
// because the proxy needs its port.
struct NetworkBackendTest : ::testing::Test {
    FakeService service;
    testnet::TcpProxy proxy{service.port()};
    testfiles::TempDir dir{"network_backend_test"};
    std::optional<Engine> engine;
    std::vector<nlohmann::json> trace;

    NetworkBackendTest() { StartEngine(); }
    // trace is declared after engine and would be destroyed first, while the engine's listener
    // still appends to it; ending the engine here avoids that.
    ~NetworkBackendTest() override { engine.reset(); }

    // Ends the running engine and starts another on the same directory, which is how tests play a
    // second launch. The new engine needs its own Install, references from an earlier Install must
    // not be used after it, and trace is not cleared.
    void StartEngine() {
        engine.reset();
        engine.emplace(Options(dir.path));
        engine->trace().SetListener([this](const nlohmann::json& ev) { trace.push_back(ev); });
    }
    NetworkBackend& Install(NetworkBackendDef def = {}) {
        // The default address is the proxy's and not the service's; otherwise SetDown and
        // DropNextReplyTo would have no effect on the backend.
        if (def.url.empty()) def.url = proxy.url();
        // Overrides whatever the caller put in def, so that tests which run into retries stay
        // short.
        def.retryDelayMs = 10;
        auto b = std::make_unique<NetworkBackend>(def);
        // Taken before the move: handing over the unique_ptr leaves the object where it is, so the
        // reference holds as long as the engine keeps this backend.
        NetworkBackend& ref = *b;
        engine->SetBackend(std::move(b));
        return ref;
    }
    // Frames as the headless driver runs them, until done() (bounded, so a hang fails).
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The order matters: WaitIdle lets the answers come in, and the frame after it runs
            // their completions, which may start further requests for the next round.
            engine->backend()->WaitIdle();
            engine->Frame(1.0 / 60);
        }
        return true;
    }
    BackendUser SignIn() {
        // The empty optional means "not completed yet", which keeps it apart from a completion
        // that carries an error.
        std::optional<BackendResult<BackendUser>> r;
        engine->backend()->SignInAnonymously([&](BackendResult<BackendUser> got) { r = got; });
        EXPECT_TRUE(Until([&] { return r.has_value(); }));
        EXPECT_TRUE(r && r->ok()) << (r && r->error ? r->error->ToString() : "");
        // After a failure the caller gets an empty user and the test goes on, already marked as
        // failed by the checks above.
        return r && r->ok() ? r->value : BackendUser{};
    }
    BackendResult<bool> Set(const std::string& path, DocValue fields, bool merge = false) {
        std::optional<BackendResult<bool>> r;
        engine->backend()->SetDocument(path, std::move(fields), merge,
                                       [&](BackendResult<bool> got) { r = got; });
        EXPECT_TRUE(Until([&] { return r.has_value(); }));
        // If the time runs out the caller still gets a result with an error in it, so code that
        // reads r.error has something to read.
        return r.value_or(BackendResult<bool>::Fail(BackendErrorCode::Internal, "never completed"));
    }
    BackendResult<DocumentSnapshot> Get(const std::string& path) {
        std::optional<BackendResult<DocumentSnapshot>> r;
        engine->backend()->GetDocument(path, [&](BackendResult<DocumentSnapshot> got) { r = got; });
        EXPECT_TRUE(Until([&] { return r.has_value(); }));
        return r.value_or(
            BackendResult<DocumentSnapshot>::Fail(BackendErrorCode::Internal, "never completed"));
    }
    // Adds 1 to "n" of the player's counter document in a transaction.
    BackendResult<bool> Increment(const std::string& path, std::vector<int>* attempts = nullptr) {
        std::optional<BackendResult<bool>> result;
        // The body may run several times for one call, so it keeps no value between runs and reads
        // the document afresh in each.
        engine->backend()->RunTransaction(
            [&, path](Transaction& t) {
                if (attempts) attempts->push_back(t.attempt());
                t.Get(path, [&t, path](BackendResult<DocumentSnapshot> r) {
                    // Fail ends the attempt with the read's own error, and the return keeps Set
                    // and Complete from running after it.
                    if (!r.ok()) return t.Fail(*r.error);
                    // A missing document counts as 0, so the first increment stores 1.
                    const int64_t n = r.value.exists ? r.value.Get("n").get<int64_t>() : 0;
                    t.Set(path, {{"n", n + 1}}, true);
                    // The read answers through a callback, after the body itself may have
                    // returned, so the transaction has to be told when it is finished.
                    t.Complete();
                });
            },
            [&](BackendResult<bool> r) { result = r; });
        EXPECT_TRUE(Until([&] { return result.has_value(); }));
        return result.value_or(BackendResult<bool>::Fail(BackendErrorCode::Internal, "never completed"));
    }
    int Count(const std::string& kind) const {
        int n = 0;
        for (const auto& j : trace)
            n += j["k"] == kind;
        return n;
    }
    std::string accountFile() const { return NetworkBackend::AccountPath(dir.path); }
};

} // namespace

TEST(NetworkBackendUrl, TakesAnHttpAddressWithAnOptionalPortAndNothingElse) {
    struct Row {
        const char* url;
        bool ok;
    };
    // The accepted rows fix the limits: a trailing slash is allowed but a path is not, an IPv6
    // address stands in brackets, and a port may be left out. Ports 0 and 99999 are refused, as is
    // a colon with no port after it.
    const Row rows[] = {
        {"http://127.0.0.1:8080", true},
        {"https://cloud.example", true},
        {"http://localhost:1/", true},
        {"http://[::1]:8080", true},
        {"", false},
        {"ftp://host", false},
        {"http://", false},
        {"http://host:0", false},
        {"http://host:99999", false},
        {"http://host:80/v1", false},
        {"http://host:", false},
        {"http://ho st", false},
        {"127.0.0.1:8080", false},
    };
    for (const Row& r : rows) {
        std::string why;
        EXPECT_EQ(NetworkBackend::ValidUrl(r.url, &why), r.ok) << r.url << ": " << why;
        if (!r.ok) {
            // A refusal has to say why.
            EXPECT_FALSE(why.empty()) << r.url;
        }
    }
}

TEST_F(NetworkBackendTest, SignUpKeepsTheAccountOwnerOnlyAndTheNextLaunchSignsInWithoutTheService) {
    BackendUser first;
    {
        NetworkBackend& b = Install();
        EXPECT_FALSE(b.currentUser());
        first = SignIn();
        EXPECT_EQ(first.userId.size(), 32u);
        EXPECT_EQ(service.signups, 1);
    }
    struct stat st {};
    ASSERT_EQ(::stat(accountFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const auto kept = NetworkBackend::ReadKeptAccount(dir.path);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->userId, first.userId);
    // The account is kept together with the address it was made at, here the proxy's.
    EXPECT_EQ(kept->server, proxy.url());
    // The secret goes nowhere but the file and the token request.
    for (const auto& j : trace)
        EXPECT_EQ(j.dump().find(kept->secret), std::string::npos) << j.dump();

    StartEngine();
    // With the connection down, any request made during sign-in would fail, so success below shows
    // that the kept account is enough.
    proxy.SetDown(true);
    NetworkBackend& again = Install();
    // The user is already there before SignIn is called, read from disk when the backend was
    // installed.
    ASSERT_TRUE(again.currentUser());
    EXPECT_EQ(again.currentUser()->userId, first.userId);
    EXPECT_EQ(SignIn().userId, first.userId);
    EXPECT_EQ(service.signups, 1);
    // The last traced event belongs to the second sign-in; its kept flag marks an account taken
    // from disk and not newly made.
    EXPECT_EQ(trace.back()["k"], "sign_in");
    EXPECT_TRUE(trace.back()["kept"].get<bool>());
}

TEST_F(NetworkBackendTest, ADamagedAccountIsMovedAsideAndNoNewOneIsMadeThisLaunch) {
    // The text ends inside a string, as a write cut short would leave it, so it cannot be parsed.
    testfiles::WriteRaw(accountFile(), "{\"userId\": \"cut");
    NetworkBackend& b = Install();
    EXPECT_FALSE(b.currentUser());
    // The second round is the important one: the damaged file has been moved away by then, and its
    // absence must not be taken for a first launch that may sign up.
    for (int i = 0; i < 2; ++i) {
        std::optional<BackendResult<BackendUser>> r;
        b.SignInAnonymously([&](BackendResult<BackendUser> got) { r = got; });
        ASSERT_TRUE(Until([&] { return r.has_value(); }));
        ASSERT_FALSE(r->ok());
        EXPECT_NE(r->error->message.find("damaged"), std::string::npos) << r->error->message;
        EXPECT_NE(r->error->message.find("next launch"), std::string::npos) << r->error->message;
    }
    EXPECT_EQ(service.signups, 0);
    EXPECT_FALSE(fs::exists(accountFile()));
    EXPECT_TRUE(fs::exists(accountFile() + ".corrupt"));
    std::optional<std::string> status;
    b.CheckDependencies([&](std::string s) { status = s; });
    ASSERT_TRUE(Until([&] { return status.has_value(); }));
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(status->rfind("unavailable: ", 0), 0u) << *status;
}

TEST_F(NetworkBackendTest, SignInWithTheServiceOutOfReachFailsAsUnavailableAndKeepsNothing) {
    proxy.SetDown(true);
    Install();
    std::optional<BackendResult<BackendUser>> r;
    engine->backend()->SignInAnonymously([&](BackendResult<BackendUser> got) { r = got; });
    ASSERT_TRUE(Until([&] { return r.has_value(); }));
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error->code, BackendErrorCode::Unavailable);
    // Nothing may be left behind by the failed sign-up, or the next launch would find an account
    // that the service never made.
    EXPECT_FALSE(fs::exists(accountFile()));
    proxy.SetDown(false);
    // The same backend signs in once the service can be reached again, without a new launch.
    EXPECT_FALSE(SignIn().userId.empty());
}

TEST_F(NetworkBackendTest, DocumentsRoundTripInOrderAndAMissingOneReadsAsMissing) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    auto missing = Get(me);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value.exists);
    ASSERT_TRUE(Set(me, DocValue::parse(R"({"z": 1, "a": [true, false], "m": "x"})")).ok());
    ASSERT_TRUE(Set(me, {{"b", 2.5}}, true).ok());
    auto got = Get(me);
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got.value.exists);
    // Comparing the dumped text checks order and types at once: z, a, m are not sorted, and the
    // merged b comes last.
    EXPECT_EQ(got.value.fields.dump(), R"({"z":1,"a":[true,false],"m":"x","b":2.5})");
    // Both reads count, the one that found nothing as well as the one that found the document.
    EXPECT_EQ(Count("doc_read"), 2);
    EXPECT_EQ(Count("doc_write"), 2);

    std::optional<BackendResult<bool>> upd;
    engine->backend()->UpdateDocument("GameData/someone-else", {{"a", 1}}, [&](auto r) { upd = r; });
    ASSERT_TRUE(Until([&] { return upd.has_value(); }));
    // The fake service lets a player write only their own document, so another's is refused with
    // PermissionDenied and not NotFound.
    EXPECT_EQ(upd->error->code, BackendErrorCode::PermissionDenied);
    auto bad = Get("no-slash");
    EXPECT_EQ(bad.error->code, BackendErrorCode::InvalidArgument);
}

TEST_F(NetworkBackendTest, ARevokedTokenIsRenewedOnceAndAnUnknownAccountIsPermissionDenied) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    ASSERT_TRUE(Set(me, {{"n", 1}}).ok());
    // One token has served everything so far; the counts below are measured against this.
    EXPECT_EQ(service.tokenRequests, 1);
    service.RevokeTokens();
    // The service no longer accepts the token the client holds. The client gets a new one and
    // sends the write again, so the caller sees a plain success and tokenRequests goes from 1 to
    // 2.
    ASSERT_TRUE(Set(me, {{"n", 2}}).ok());
    EXPECT_EQ(service.tokenRequests, 2);
    EXPECT_EQ(service.Doc(me).value()["n"], 2);

    service.ForgetAccounts();
    auto r = Set(me, {{"n", 3}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, BackendErrorCode::PermissionDenied);
    EXPECT_NE(r.error->message.find("does not know the account"), std::string::npos) << r.error->message;
    EXPECT_EQ(service.signups, 1) << "an account is never replaced behind the player's back";
}

TEST_F(NetworkBackendTest, ATokenNearItsEndIsReplacedBeforeTheNextRequest) {
    service.tokenLife = 2; // half of it is the margin for so short a life
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    ASSERT_TRUE(Set(me, {{"n", 1}}).ok());
    ASSERT_TRUE(Get(me).ok());
    EXPECT_EQ(service.tokenRequests, 1);
    // The token lives 2 seconds with a margin of 1. After 1.1 seconds the service would still take
    // it, so a second token request shows that the client renews ahead of the end and not because
    // of a refusal.
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(Get(me).ok());
    EXPECT_EQ(service.tokenRequests, 2);
}

TEST_F(NetworkBackendTest, AConflictRunsTheBodyAgainAndTooManyEndAsAborted) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    std::vector<int> attempts;
    service.conflictsToForce = 2;
    ASSERT_TRUE(Increment(me, &attempts).ok());
    // Two forced conflicts cost two attempts and the third goes through. The count ends at 1
    // because the refused attempts stored nothing.
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(service.Doc(me).value()["n"], 1);

    attempts.clear();
    // Far more conflicts than the limit of 5 attempts, so the transaction has to give up by
    // itself.
    service.conflictsToForce = 100;
    auto r = Increment(me, &attempts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, BackendErrorCode::Aborted);
    EXPECT_NE(r.error->message.find("after 5 attempts"), std::string::npos) << r.error->message;
    EXPECT_EQ(attempts.size(), 5u);
    // Still 1 from the first increment; the five aborted attempts have not changed it.
    EXPECT_EQ(service.Doc(me).value()["n"], 1);
    // Every attempt is a commit of its own.
    const std::set<std::string> ids(service.commitIds.begin(), service.commitIds.end());
    // The set drops duplicates, so equal sizes mean that no id was used twice.
    EXPECT_EQ(ids.size(), service.commitIds.size());
}

TEST_F(NetworkBackendTest, ALostReplyIsSentAgainWithTheSameIdAndAppliedOnce) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    ASSERT_TRUE(Increment(me).ok());
    const size_t before = service.commitIds.size();
    // The commit reaches the service and is applied; only the answer is lost, so the client cannot
    // know whether it took effect.
    proxy.DropNextReplyTo("POST /v1/commit");
    ASSERT_TRUE(Increment(me).ok());
    EXPECT_EQ(proxy.repliesDropped(), 1);
    // Two arrivals for one increment: the first send and its repeat.
    ASSERT_EQ(service.commitIds.size(), before + 2);
    // The equal id is what lets the service recognise the repeat. With a new id it would count as
    // another commit.
    EXPECT_EQ(service.commitIds[before], service.commitIds[before + 1]);
    EXPECT_EQ(service.Doc(me).value()["n"], 2);
    // One for each increment: the repeated commit was received but not applied again, so n is 2
    // and not 3.
    EXPECT_EQ(service.commitsApplied, 2);
}

TEST_F(NetworkBackendTest, AServiceOutOfReachEndsAnOperationAsUnavailableAfterAFewSends) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    ASSERT_TRUE(Set(me, {{"n", 1}}).ok());
    proxy.SetDown(true);
    auto r = Increment(me);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, BackendErrorCode::Unavailable);
    proxy.SetDown(false);
    ASSERT_TRUE(Increment(me).ok());
    // 1 from the Set plus 1 from the last increment; the one that failed during the outage has
    // added nothing, not even later.
    EXPECT_EQ(service.Doc(me).value()["n"], 2);
}

namespace {
struct StatusCase {
    const char* name;
    int status;
    const char* errorName; // as the service names it
    BackendErrorCode code;
};
using casename::PrintTo;
// Takes its fixture, with service, proxy and engine, from NetworkBackendTest and adds one
// StatusCase per run.
class NetworkBackendStatus : public NetworkBackendTest, public ::testing::WithParamInterface<StatusCase> {};
} // namespace

TEST_P(NetworkBackendStatus, AnErrorAnswerBecomesItsBackendError) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    // Set only after the sign-in, which has to succeed before the write can be answered with the
    // forced error.
    service.failName = GetParam().errorName;
    service.failWith = GetParam().status;
    auto r = Set(me, {{"n", 1}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, GetParam().code) << r.error->ToString();
    // The service's own message reaches the caller unchanged.
    EXPECT_EQ(r.error->message, "forced");
}

// Where the service names the error, the name matches the expected code. The last two rows have no
// name, so the status alone decides: 500 becomes Internal, while 502 becomes Unavailable.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkBackendStatus,
    ::testing::Values(StatusCase{"BadRequest", 400, "InvalidArgument", BackendErrorCode::InvalidArgument},
                      StatusCase{"Forbidden", 403, "PermissionDenied", BackendErrorCode::PermissionDenied},
                      StatusCase{"Missing", 404, "NotFound", BackendErrorCode::NotFound},
                      StatusCase{"TooLarge", 413, "InvalidArgument", BackendErrorCode::InvalidArgument},
                      StatusCase{"DatabaseDown", 503, "Unavailable", BackendErrorCode::Unavailable},
                      StatusCase{"Broken", 500, "Internal", BackendErrorCode::Internal},
                      StatusCase{"UnnamedServerError", 500, "", BackendErrorCode::Internal},
                      StatusCase{"UnnamedGatewayError", 502, "", BackendErrorCode::Unavailable}),
    casename::ByName{});

TEST_F(NetworkBackendTest, EventsWaitOnDiskThroughAnOutageAndACrashAndAreSentOnce) {
    NetworkBackendDef def;
    def.eventRetrySeconds = 0.05;
    Install(def);
    SignIn();
    proxy.SetDown(true);
    engine->backend()->eventLog()->Append("attribution", {{"name", "first"}});
    engine->backend()->eventLog()->Append("attribution", {{"name", "second"}});
    // A fixed number of frames and not Until, because nothing completes during the outage that
    // could be waited for. It gives the log time to try, fail and keep the events.
    for (int i = 0; i < 10; ++i) {
        engine->backend()->WaitIdle();
        engine->Frame(1.0 / 60);
    }
    EXPECT_TRUE(service.events.empty());
    // Each event waiting to be sent has a file of its own.
    EXPECT_EQ(testfiles::Listing(dir.path + "/cloud-events").size(), 2u);

    // The process ends before the service is back; the next launch sends what was kept.
    StartEngine();
    // The connection comes back only after the first engine is gone, so the events can have been
    // sent by the second launch alone.
    proxy.SetDown(false);
    NetworkBackend& b = Install(def);
    // Counted right after the install, before a frame has run, so the two can only have come from
    // disk.
    EXPECT_EQ(b.eventsPending(), 2u);
    ASSERT_TRUE(Until([&] { return b.eventsPending() == 0; }));
    ASSERT_EQ(service.events.size(), 2u);
    EXPECT_EQ(service.events[0]["stream"], "attribution");
    // The order of appending has lasted through the restart.
    EXPECT_EQ(service.events[0]["event"]["name"], "first");
    EXPECT_EQ(service.events[1]["event"]["name"], "second");
    // An event's file is removed once the service has taken it; a file left here would be sent
    // again at the next launch.
    EXPECT_TRUE(testfiles::Listing(dir.path + "/cloud-events").empty());

    // A reply lost on the way back: sent again, kept once.
    proxy.DropNextReplyTo("POST /v1/events");
    b.eventLog()->Append("attribution", {{"name", "third"}});
    ASSERT_TRUE(Until([&] { return b.eventsPending() == 0; }));
    EXPECT_EQ(proxy.repliesDropped(), 1);
    // The third event was sent again after its lost reply, and the service still holds it once: 2
    // from before plus 1.
    EXPECT_EQ(service.events.size(), 3u);
}

TEST_F(NetworkBackendTest, AnEmptyPingUrlAsksTheServicesHealth) {
    Install();
    for (int status : {200, 503}) {
        service.healthStatus = status;
        auto r = engine->backend()->Ping("", 3);
        ASSERT_TRUE(Until([&] { return r->done(); }));
        EXPECT_EQ(r->url(), proxy.url() + "/health");
        // A 503 is still an answer, so it counts as a ProtocolError; only a service that cannot be
        // reached at all, as below, gives a ConnectionError.
        EXPECT_EQ(r->result(), status == 200 ? WebResult::Success : WebResult::ProtocolError);
    }
    proxy.SetDown(true);
    auto r = engine->backend()->Ping("", 3);
    ASSERT_TRUE(Until([&] { return r->done(); }));
    EXPECT_EQ(r->result(), WebResult::ConnectionError);
}

TEST_F(NetworkBackendTest, CompletionsRunOnlyFromTheFramesTasks) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    bool done = false;
    engine->backend()->SetDocument(me, {{"n", 1}}, false, [&](BackendResult<bool>) { done = true; });
    // Waits for the answer but runs no completions; without this the check below would also pass
    // just because the answer was late.
    engine->backend()->WaitIdle();
    EXPECT_FALSE(done) << "the answer is in; its completion waits for the frame";
    // Callbacks therefore run on the thread that calls Frame, which is why the tests can write to
    // their locals without a lock.
    engine->Frame(1.0 / 60);
    EXPECT_TRUE(done);
}
