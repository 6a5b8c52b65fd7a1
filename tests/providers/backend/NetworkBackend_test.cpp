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
#include "tests/support/TcpProxy.h"
#include "tests/support/TestFiles.h"

using namespace engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

std::string Hex(std::mt19937_64& rng, int n) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(hex[rng() % 16]);
    return s;
}

// The service as the contract has it, in memory: accounts, tokens, versioned documents,
// commits and events applied once per id.
class FakeService {
public:
    FakeService() {
        server_.Post("/v1/signup", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++signups;
            const std::string id = Hex(rng_, 32), secret = Hex(rng_, 43);
            secrets_[id] = secret;
            Answer(res, 201, {{"userId", id}, {"secret", secret}});
        });
        server_.Post("/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++tokenRequests;
            const Json b = Json::parse(req.body, nullptr, false);
            const std::string id = b.value("userId", ""), secret = b.value("secret", "");
            if (!secrets_.count(id) || secrets_[id] != secret)
                return Error(res, 401, "PermissionDenied", "no such account");
            const std::string token = id + "." + std::to_string(++tokenSerial_);
            tokens_[token] = id;
            Answer(res, 200, {{"token", token}, {"expiresIn", tokenLife.load()}});
        });
        server_.Get(R"(/v1/doc/([^/]+)/([^/]+))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        std::string uid;
                        if (!Authorized(req, res, uid)) return;
                        const std::string path = req.matches[1].str() + "/" + req.matches[2].str();
                        if (!Readable(uid, path)) return Error(res, 403, "PermissionDenied", "not yours");
                        auto it = docs_.find(path);
                        const bool exists = it != docs_.end();
                        Answer(res, 200,
                               {{"path", path},
                                {"exists", exists},
                                {"fields", exists ? it->second.fields : Json::object()},
                                {"version", exists ? it->second.version : 0}});
                    });
        server_.Post("/v1/commit", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++commitRequests;
            std::string uid;
            if (!Authorized(req, res, uid)) return;
            const Json b = Json::parse(req.body, nullptr, false);
            const std::string cid = b.value("commitId", "");
            commitIds.push_back(cid);
            if (auto seen = answered_.find(uid + "/" + cid); seen != answered_.end()) {
                res.status = seen->second.first;
                res.set_content(seen->second.second, "application/json");
                return;
            }
            Commit(uid, b, res);
            answered_[uid + "/" + cid] = {res.status, res.body};
        });
        server_.Post("/v1/events", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string uid;
            if (!Authorized(req, res, uid)) return;
            const Json b = Json::parse(req.body, nullptr, false);
            const std::string key = uid + "/" + b.value("eventId", "");
            if (!eventIds_.count(key)) {
                eventIds_[key] = static_cast<int64_t>(events.size()) + 1;
                events.push_back(b);
            }
            Answer(res, 200, {{"id", eventIds_[key]}});
        });
        auto health = [this](const httplib::Request&, httplib::Response& res) {
            res.status = healthStatus.load();
        };
        server_.Get("/health", health);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(5ms);
    }
    ~FakeService() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Put(const std::string& path, Json fields) {
        std::lock_guard<std::mutex> lock(mutex_);
        docs_[path] = {std::move(fields), ++version_};
    }
    std::optional<Json> Doc(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = docs_.find(path);
        if (it == docs_.end()) return std::nullopt;
        return it->second.fields;
    }
    void RevokeTokens() {
        std::lock_guard<std::mutex> lock(mutex_);
        tokens_.clear();
    }
    void ForgetAccounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        secrets_.clear();
        tokens_.clear();
    }

    std::atomic<int> signups{0}, tokenRequests{0}, commitRequests{0}, commitsApplied{0};
    std::atomic<int> conflictsToForce{0}; // answered 409 before anything is looked at
    std::atomic<int> healthStatus{200};
    std::atomic<int> tokenLife{900};
    std::atomic<int> failWith{0}; // a status every commit gets, with its error name in failName
    std::string failName;
    std::vector<std::string> commitIds;
    std::vector<Json> events;

private:
    struct Doc_ {
        Json fields;
        int64_t version = 0;
    };

    static void Answer(httplib::Response& res, int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }
    static void Error(httplib::Response& res, int status, const char* name, const std::string& message) {
        Answer(res, status, {{"error", name}, {"message", message}});
    }
    bool Authorized(const httplib::Request& req, httplib::Response& res, std::string& uid) {
        const std::string auth = req.get_header_value("Authorization");
        auto it = auth.rfind("Bearer ", 0) == 0 ? tokens_.find(auth.substr(7)) : tokens_.end();
        if (it == tokens_.end()) {
            Error(res, 401, "PermissionDenied", "bad token");
            return false;
        }
        uid = it->second;
        return true;
    }
    static bool Readable(const std::string& uid, const std::string& path) {
        return path == "GameData/" + uid || path == "Data/All Data";
    }
    void Commit(const std::string& uid, const Json& b, httplib::Response& res) {
        if (failWith) return Error(res, failWith, failName.c_str(), "forced");
        if (conflictsToForce > 0) {
            --conflictsToForce;
            return Error(res, 409, "Aborted", "a document changed since it was read");
        }
        for (const auto& r : b["reads"]) {
            auto it = docs_.find(r["path"]);
            const int64_t now = it == docs_.end() ? 0 : it->second.version;
            if (now != r["version"].get<int64_t>())
                return Error(res, 409, "Aborted", "a document changed since it was read");
        }
        std::map<std::string, Doc_> next = docs_;
        const int64_t v = ++version_;
        for (const auto& w : b["writes"]) {
            const std::string path = w["path"], kind = w["kind"];
            if (path != "GameData/" + uid) return Error(res, 403, "PermissionDenied", "not yours");
            auto it = next.find(path);
            if (kind == "update" && it == next.end())
                return Error(res, 404, "NotFound", "no document " + path);
            if (kind == "delete") {
                next.erase(path);
                continue;
            }
            Json fields = kind == "replace" || it == next.end() ? Json::object() : it->second.fields;
            for (auto f = w["fields"].begin(); f != w["fields"].end(); ++f)
                fields[f.key()] = f.value();
            next[path] = {fields, v};
        }
        docs_ = std::move(next);
        ++commitsApplied;
        Answer(res, 200, {{"version", v}});
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::mt19937_64 rng_{42};
    std::map<std::string, std::string> secrets_, tokens_;
    std::map<std::string, Doc_> docs_;
    std::map<std::string, std::pair<int, std::string>> answered_;
    std::map<std::string, int64_t> eventIds_;
    int64_t version_ = 0, tokenSerial_ = 0;
};

EngineOptions Options(const std::string& dir) {
    EngineOptions o;
    o.audio = AudioMode::None;
    o.dataPath = dir;
    return o;
}

struct NetworkBackendTest : ::testing::Test {
    FakeService service;
    testnet::TcpProxy proxy{service.port()};
    testfiles::TempDir dir{"network_backend_test"};
    std::optional<Engine> engine;
    std::vector<nlohmann::json> trace;

    NetworkBackendTest() { StartEngine(); }
    ~NetworkBackendTest() override { engine.reset(); }

    void StartEngine() {
        engine.reset();
        engine.emplace(Options(dir.path));
        engine->trace().SetListener([this](const nlohmann::json& ev) { trace.push_back(ev); });
    }
    NetworkBackend& Install(NetworkBackendDef def = {}) {
        if (def.url.empty()) def.url = proxy.url();
        def.retryDelayMs = 10;
        auto b = std::make_unique<NetworkBackend>(def);
        NetworkBackend& ref = *b;
        engine->SetBackend(std::move(b));
        return ref;
    }
    // Frames as the headless driver runs them, until done() (bounded, so a hang fails).
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            engine->backend()->WaitIdle();
            engine->Frame(1.0 / 60);
        }
        return true;
    }
    BackendUser SignIn() {
        std::optional<BackendResult<BackendUser>> r;
        engine->backend()->SignInAnonymously([&](BackendResult<BackendUser> got) { r = got; });
        EXPECT_TRUE(Until([&] { return r.has_value(); }));
        EXPECT_TRUE(r && r->ok()) << (r && r->error ? r->error->ToString() : "");
        return r && r->ok() ? r->value : BackendUser{};
    }
    BackendResult<bool> Set(const std::string& path, DocValue fields, bool merge = false) {
        std::optional<BackendResult<bool>> r;
        engine->backend()->SetDocument(path, std::move(fields), merge,
                                       [&](BackendResult<bool> got) { r = got; });
        EXPECT_TRUE(Until([&] { return r.has_value(); }));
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
        engine->backend()->RunTransaction(
            [&, path](Transaction& t) {
                if (attempts) attempts->push_back(t.attempt());
                t.Get(path, [&t, path](BackendResult<DocumentSnapshot> r) {
                    if (!r.ok()) return t.Fail(*r.error);
                    const int64_t n = r.value.exists ? r.value.Get("n").get<int64_t>() : 0;
                    t.Set(path, {{"n", n + 1}}, true);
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
    EXPECT_EQ(kept->server, proxy.url());
    // The secret goes nowhere but the file and the token request.
    for (const auto& j : trace)
        EXPECT_EQ(j.dump().find(kept->secret), std::string::npos) << j.dump();

    StartEngine();
    proxy.SetDown(true);
    NetworkBackend& again = Install();
    ASSERT_TRUE(again.currentUser());
    EXPECT_EQ(again.currentUser()->userId, first.userId);
    EXPECT_EQ(SignIn().userId, first.userId);
    EXPECT_EQ(service.signups, 1);
    EXPECT_EQ(trace.back()["k"], "sign_in");
    EXPECT_TRUE(trace.back()["kept"].get<bool>());
}

TEST_F(NetworkBackendTest, ADamagedAccountIsMovedAsideAndNoNewOneIsMadeThisLaunch) {
    testfiles::WriteRaw(accountFile(), "{\"userId\": \"cut");
    NetworkBackend& b = Install();
    EXPECT_FALSE(b.currentUser());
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
    EXPECT_FALSE(fs::exists(accountFile()));
    proxy.SetDown(false);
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
    EXPECT_EQ(got.value.fields.dump(), R"({"z":1,"a":[true,false],"m":"x","b":2.5})");
    EXPECT_EQ(Count("doc_read"), 2);
    EXPECT_EQ(Count("doc_write"), 2);

    std::optional<BackendResult<bool>> upd;
    engine->backend()->UpdateDocument("GameData/someone-else", {{"a", 1}}, [&](auto r) { upd = r; });
    ASSERT_TRUE(Until([&] { return upd.has_value(); }));
    EXPECT_EQ(upd->error->code, BackendErrorCode::PermissionDenied);
    auto bad = Get("no-slash");
    EXPECT_EQ(bad.error->code, BackendErrorCode::InvalidArgument);
}

TEST_F(NetworkBackendTest, ARevokedTokenIsRenewedOnceAndAnUnknownAccountIsPermissionDenied) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    ASSERT_TRUE(Set(me, {{"n", 1}}).ok());
    EXPECT_EQ(service.tokenRequests, 1);
    service.RevokeTokens();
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
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(service.Doc(me).value()["n"], 1);

    attempts.clear();
    service.conflictsToForce = 100;
    auto r = Increment(me, &attempts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, BackendErrorCode::Aborted);
    EXPECT_NE(r.error->message.find("after 5 attempts"), std::string::npos) << r.error->message;
    EXPECT_EQ(attempts.size(), 5u);
    EXPECT_EQ(service.Doc(me).value()["n"], 1);
    // Every attempt is a commit of its own.
    const std::set<std::string> ids(service.commitIds.begin(), service.commitIds.end());
    EXPECT_EQ(ids.size(), service.commitIds.size());
}

TEST_F(NetworkBackendTest, ALostReplyIsSentAgainWithTheSameIdAndAppliedOnce) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    ASSERT_TRUE(Increment(me).ok());
    const size_t before = service.commitIds.size();
    proxy.DropNextReplyTo("POST /v1/commit");
    ASSERT_TRUE(Increment(me).ok());
    EXPECT_EQ(proxy.repliesDropped(), 1);
    ASSERT_EQ(service.commitIds.size(), before + 2);
    EXPECT_EQ(service.commitIds[before], service.commitIds[before + 1]);
    EXPECT_EQ(service.Doc(me).value()["n"], 2);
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
class NetworkBackendStatus : public NetworkBackendTest, public ::testing::WithParamInterface<StatusCase> {};
} // namespace

TEST_P(NetworkBackendStatus, AnErrorAnswerBecomesItsBackendError) {
    Install();
    const std::string me = "GameData/" + SignIn().userId;
    service.failName = GetParam().errorName;
    service.failWith = GetParam().status;
    auto r = Set(me, {{"n", 1}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->code, GetParam().code) << r.error->ToString();
    EXPECT_EQ(r.error->message, "forced");
}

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
    for (int i = 0; i < 10; ++i) {
        engine->backend()->WaitIdle();
        engine->Frame(1.0 / 60);
    }
    EXPECT_TRUE(service.events.empty());
    EXPECT_EQ(testfiles::Listing(dir.path + "/cloud-events").size(), 2u);

    // The process ends before the service is back; the next launch sends what was kept.
    StartEngine();
    proxy.SetDown(false);
    NetworkBackend& b = Install(def);
    EXPECT_EQ(b.eventsPending(), 2u);
    ASSERT_TRUE(Until([&] { return b.eventsPending() == 0; }));
    ASSERT_EQ(service.events.size(), 2u);
    EXPECT_EQ(service.events[0]["stream"], "attribution");
    EXPECT_EQ(service.events[0]["event"]["name"], "first");
    EXPECT_EQ(service.events[1]["event"]["name"], "second");
    EXPECT_TRUE(testfiles::Listing(dir.path + "/cloud-events").empty());

    // A reply lost on the way back: sent again, kept once.
    proxy.DropNextReplyTo("POST /v1/events");
    b.eventLog()->Append("attribution", {{"name", "third"}});
    ASSERT_TRUE(Until([&] { return b.eventsPending() == 0; }));
    EXPECT_EQ(proxy.repliesDropped(), 1);
    EXPECT_EQ(service.events.size(), 3u);
}

TEST_F(NetworkBackendTest, AnEmptyPingUrlAsksTheServicesHealth) {
    Install();
    for (int status : {200, 503}) {
        service.healthStatus = status;
        auto r = engine->backend()->Ping("", 3);
        ASSERT_TRUE(Until([&] { return r->done(); }));
        EXPECT_EQ(r->url(), proxy.url() + "/health");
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
    engine->backend()->WaitIdle();
    EXPECT_FALSE(done) << "the answer is in; its completion waits for the frame";
    engine->Frame(1.0 / 60);
    EXPECT_TRUE(done);
}
