/*
 * Runs web requests against a small HTTP server living on another thread of the same process, and
 * checks results, cancellation, callbacks and blocking calls. A request started with Head or Send
 * is completed by the engine's frame, so most tests start one and then run frames through
 * RunFramesUntil until it is done. Wait and Fetch are the blocking ways that need no frame. The
 * fixture also collects the "web" trace events, which show what was reported and how often.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "platform/engine/Engine.h"
#include "platform/io/WebClient.h"
#include "platform/io/WebRequest.h"

using namespace engine;
using namespace std::chrono_literals;

namespace {

// A loopback server with a few canned answers. "/slow" holds its answer until the server is
// torn down, so it outlasts any timeout a test uses.
class LoopbackServer {
public:
    // Routes are registered before the thread starts, so no request can find one missing. The wait
    // at the end lasts at most 500 times 10 ms, about 5 seconds.
    LoopbackServer() {
        // One request per connection: a keep-alive wait would stall stop() for seconds.
        server_.set_keep_alive_max_count(1);
        server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        server_.Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
        server_.Get("/moved",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
        server_.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/file");
        });
        // What the request carried, as JSON.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            const nlohmann::json j = {{"method", req.method},
                                      {"body", req.body},
                                      {"type", req.get_header_value("Content-Type")},
                                      {"token", req.get_header_value("X-Token")}};
            res.set_header("X-Answer", "yes");
            res.set_content(j.dump(), "application/json");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        server_.Put("/echo", echo);
        server_.Delete("/echo", echo);
        server_.Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
            res.status = 418;
            res.set_content(R"({"error": "short and stout"})", "application/json");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        // The arrival is counted before the wait, so a test that sees slowArrivals at 1 knows its
        // request is being held here.
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            ++slowArrivals;
            std::unique_lock lock(mutex_);
            // The predicate also covers a release that came before this wait began.
            released_.wait_for(lock, 30s, [this] { return release_; });
            res.status = 200;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() is a no-op until the loop runs; wait for it so teardown cannot hang.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(10ms);
    }
    // The order matters: held /slow handlers are released first, since the server cannot finish
    // while one of them is still waiting. Then the loop is stopped, and only then can its thread
    // be joined.
    ~LoopbackServer() {
        {
            // Set under the lock so that a handler between checking release_ and falling asleep
            // cannot miss the notification.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Atomic because handlers raise it on server threads while the test thread polls it.
    std::atomic<int> slowArrivals{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// A loopback port with nobody listening: bound by the kernel's choice, then closed.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot find a free loopback port");
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Drives frames with a short real pause until the condition holds; the bound only keeps a broken
// build from hanging the suite.
bool RunFramesUntil(Engine& e, const std::function<bool()>& condition) {
    // 8 seconds is longer than the 5 second timeouts the tests ask for, so a request that runs out
    // of time still ends before this gives up.
    const auto giveUp = std::chrono::steady_clock::now() + 8s;
    // The condition is tested first, so one that already holds returns true without running a
    // frame.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        e.Frame(1.0 / 60);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct WebClientTest : ::testing::Test {
    // Declared before the engine and so destroyed after it: requests still in flight are ended
    // while the server is up.
    LoopbackServer server;
    Engine e;
    std::vector<nlohmann::json> webEvents;
    void SetUp() override {
        e.trace().SetListener([this](const nlohmann::json& ev) {
            if (ev["k"] == "web") webEvents.push_back(ev);
        });
    }
};

struct HeadCase {
    const char* what;
    const char* url; // {port}: the server's port, {closed}: a port nobody listens on
    int timeoutSeconds;
    WebResult result;
    // The last HTTP status received, or 0 if no answer came.
    int status;
};

// Replaces the first occurrence of each placeholder and leaves a URL without one unchanged: with
// port 4000, "{port}/ok" becomes "4000/ok".
std::string Expand(std::string url, int port, int closed) {
    auto replace = [&](const std::string& key, int value) {
        if (auto at = url.find(key); at != std::string::npos)
            url.replace(at, key.size(), std::to_string(value));
    };
    replace("{port}", port);
    replace("{closed}", closed);
    return url;
}

} // namespace

TEST_F(WebClientTest, HeadRequestEndsWithTheResultItsAnswerDeserves) {
    // httplib serves HEAD from the Get routes, and it answers 404 by itself for /missing, which
    // has no route. The /slow case gives up after 1 second, long before the handler would let go.
    // In the ftp redirect case the 302 did arrive before the redirect was refused, so the status
    // is kept although the result is a connection error.
    const HeadCase cases[] = {
        {"answered 200", "http://127.0.0.1:{port}/ok", 5, WebResult::Success, 200},
        {"redirected within http", "http://127.0.0.1:{port}/moved", 5, WebResult::Success, 200},
        {"answered 503", "http://127.0.0.1:{port}/busy", 5, WebResult::ProtocolError, 503},
        {"answered 404", "http://127.0.0.1:{port}/missing", 5, WebResult::ProtocolError, 404},
        {"refused", "http://127.0.0.1:{closed}/ok", 5, WebResult::ConnectionError, 0},
        {"slower than its timeout", "http://127.0.0.1:{port}/slow", 1, WebResult::ConnectionError, 0},
        {"not a web protocol", "ftp://127.0.0.1:{port}/ok", 5, WebResult::ConnectionError, 0},
        {"redirected to another protocol", "http://127.0.0.1:{port}/to-ftp", 5, WebResult::ConnectionError,
         302},
        {"not a URL", "", 5, WebResult::ConnectionError, 0},
    };
    const int closed = ClosedPort();
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = Expand(c.url, server.port(), closed);
        // Emptied for each case, so that the count of 1 below means this request was reported
        // exactly once.
        webEvents.clear();
        auto r = WebRequest::Head(url, c.timeoutSeconds);
        EXPECT_FALSE(r->done()) << "results are only set inside the frame";
        ASSERT_TRUE(RunFramesUntil(e, [&] { return r->done(); }));
        EXPECT_EQ(r->result(), c.result);
        EXPECT_EQ(r->responseCode(), c.status);
        EXPECT_EQ(r->error().empty(), c.result == WebResult::Success) << r->error();
        ASSERT_EQ(webEvents.size(), 1u);
        EXPECT_EQ(webEvents[0]["method"], "HEAD");
        // The event carries the URL that was asked for, even when a redirect was followed.
        EXPECT_EQ(webEvents[0]["url"], url);
        EXPECT_EQ(webEvents[0]["result"], WebResultName(c.result));
        EXPECT_EQ(webEvents[0]["status"], c.status);
    }
    EXPECT_EQ(e.web().inFlightCount(), 0u);
}

TEST_F(WebClientTest, NegativeTimeoutIsRejectedBeforeAnythingIsSent) {
    EXPECT_THROW(WebRequest::Head(server.Url("/ok"), -1), std::invalid_argument);
    EXPECT_EQ(e.web().inFlightCount(), 0u);
}

TEST_F(WebClientTest, RequestDroppedInFlightIsCancelledAndNeverReported) {
    auto r = WebRequest::Head(server.Url("/slow"), 5);
    // Waits until the handler has been entered, so that what is dropped next is a request the
    // server is already working on.
    ASSERT_TRUE(RunFramesUntil(e, [&] { return server.slowArrivals == 1; }));
    EXPECT_EQ(e.web().inFlightCount(), 1u);
    // Letting go of the test's pointer cancels the request at once: the count falls to 0 with no
    // frame in between.
    r.reset();
    EXPECT_EQ(e.web().inFlightCount(), 0u);
    // The client carries on: a later request completes, and only it is reported.
    auto next = WebRequest::Head(server.Url("/ok"), 5);
    ASSERT_TRUE(RunFramesUntil(e, [&] { return next->done(); }));
    EXPECT_EQ(next->result(), WebResult::Success);
    ASSERT_EQ(webEvents.size(), 1u);
    EXPECT_EQ(webEvents[0]["url"], server.Url("/ok"));
}

// A plain TEST and not the fixture, because the engine has to be destroyed while the server still
// runs and r is still held. No frame runs after that, so it is the engine's teardown that
// completes the request.
TEST(WebClient, ShutdownWithRequestInFlightEndsItAsCancelled) {
    LoopbackServer server;
    std::shared_ptr<WebRequest> r;
    {
        Engine e;
        r = WebRequest::Head(server.Url("/slow"), 5);
        ASSERT_TRUE(RunFramesUntil(e, [&] { return server.slowArrivals == 1; }));
    }
    ASSERT_TRUE(r->done());
    EXPECT_EQ(r->result(), WebResult::ConnectionError);
    EXPECT_FALSE(r->error().empty());
}

namespace {
// Waits for one HEAD request in a routine and notes what it saw when it woke.
class Pinger : public Component {
public:
    explicit Pinger(std::string url) : url(std::move(url)) {}
    std::string url;
    bool resumed = false;
    bool doneWhenResumed = false;
    WebResult seen = WebResult::InProgress;
    void Start() override { routine = StartRoutine(Ping(url)); }

private:
    // target is taken by value because a coroutine keeps its parameters in its own frame; a
    // reference could dangle once Ping is suspended at co_await.
    Routine Ping(std::string target) {
        std::shared_ptr<WebRequest> r = WebRequest::Head(std::move(target), 5);
        co_await WaitForWeb(r);
        resumed = true;
        doneWhenResumed = r->done();
        seen = r->result();
    }
    RoutineHandle routine;
};
} // namespace

TEST_F(WebClientTest, RoutineWaitingForWebResumesAfterCompletion) {
    auto& pinger = e.scene().CreateObject("pinger").AddComponent<Pinger>(server.Url("/ok"));
    ASSERT_TRUE(RunFramesUntil(e, [&] { return pinger.resumed; }));
    EXPECT_TRUE(pinger.doneWhenResumed);
    EXPECT_EQ(pinger.seen, WebResult::Success);
}

namespace {
struct SendCase {
    const char* name;
    const char* method;
    const char* body;
};
} // namespace

TEST_F(WebClientTest, AnyMethodCarriesItsHeadersAndBodyAndGetsTheAnswersStatusHeadersAndBody) {
    const SendCase cases[] = {
        {"GET", "GET", ""}, {"POST", "POST", R"({"a":1})"}, {"PUT", "PUT", "text"}, {"DELETE", "DELETE", ""}};
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        WebRequestDef def;
        def.method = c.method;
        def.url = server.Url("/echo");
        def.headers.emplace_back("X-Token", "t1");
        // Only cases with a body call JsonBody, so only they are checked for a content type below.
        // It sets the type but passes the text on untouched: the PUT body is not JSON and still
        // arrives as it was.
        if (*c.body) def.JsonBody(c.body);
        def.timeoutMs = 5000;
        auto r = WebRequest::Send(def);
        ASSERT_TRUE(RunFramesUntil(e, [&] { return r->done(); }));
        ASSERT_EQ(r->result(), WebResult::Success) << r->error();
        EXPECT_EQ(r->responseCode(), 200);
        // Sent as X-Answer and asked for in lower case: HTTP header names are matched without
        // regard to case.
        EXPECT_EQ(r->responseHeader("x-answer"), "yes");
        const auto j = nlohmann::json::parse(r->responseBody());
        EXPECT_EQ(j["method"], c.method);
        EXPECT_EQ(j["body"], c.body);
        EXPECT_EQ(j["token"], "t1");
        if (*c.body) {
            EXPECT_EQ(j["type"], "application/json");
        }
    }
}

TEST_F(WebClientTest, AnErrorStatusKeepsItsBodyAndATooLongAnswerIsADataProcessingError) {
    WebRequestDef teapot;
    // No method is set, and /teapot has only a Get route, so this relies on GET being the default.
    teapot.url = server.Url("/teapot");
    WebRequestDef big;
    big.url = server.Url("/big");
    // /big answers with 4096 bytes, well past this limit.
    big.maxResponseBytes = 1000;
    auto a = WebRequest::Send(teapot), b = WebRequest::Send(big);
    ASSERT_TRUE(RunFramesUntil(e, [&] { return a->done() && b->done(); }));
    EXPECT_EQ(a->result(), WebResult::ProtocolError);
    EXPECT_EQ(a->responseCode(), 418);
    EXPECT_EQ(a->responseBody(), R"({"error": "short and stout"})");
    EXPECT_EQ(b->result(), WebResult::DataProcessingError);
    EXPECT_NE(b->error().find("longer than 1000 bytes"), std::string::npos) << b->error();
    WebRequestDef negative;
    negative.url = server.Url("/echo");
    negative.timeoutMs = -1;
    EXPECT_THROW(WebRequest::Send(negative), std::invalid_argument);
}

TEST_F(WebClientTest, OnDoneRunsOnceWhenTheFramesPollCompletesTheRequest) {
    WebRequestDef def;
    def.url = server.Url("/echo");
    auto r = WebRequest::Send(def);
    int calls = 0;
    r->OnDone([&](WebRequest& done) {
        ++calls;
        EXPECT_TRUE(done.done());
    });
    ASSERT_TRUE(RunFramesUntil(e, [&] { return r->done(); }));
    // One more frame after completion shows that later polls do not call it again.
    e.Frame(1.0 / 60);
    EXPECT_EQ(calls, 1);
    // Already done: at once.
    r->OnDone([&](WebRequest&) { ++calls; });
    // Went from 1 to 2 with no frame run, so OnDone on a finished request calls the callback
    // itself.
    EXPECT_EQ(calls, 2);
}

TEST_F(WebClientTest, WaitCompletesTheRequestsItIsGivenAndLeavesTheOthersToThePoll) {
    WebRequestDef def;
    def.url = server.Url("/echo");
    auto mine = WebRequest::Send(def), other = WebRequest::Send(def);
    auto slow = WebRequest::Head(server.Url("/slow"), 5);
    // Blocks without running a frame, so it must be Wait itself that completes mine.
    e.web().Wait({mine});
    EXPECT_TRUE(mine->done());
    EXPECT_EQ(mine->result(), WebResult::Success);
    e.web().Wait({mine}); // nothing to wait for
    // Gives the server time to answer other, so that finding it unfinished shows that the poll is
    // missing and not the answer.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(other->done()) << "only the frame's poll completes it";
    ASSERT_TRUE(RunFramesUntil(e, [&] { return other->done(); }));
    EXPECT_EQ(other->result(), WebResult::Success);
    EXPECT_FALSE(slow->done());
}

TEST(WebClientFetch, BlocksUntilTheAnswerWithoutAnEngine) {
    LoopbackServer server;
    WebRequestDef def;
    def.method = "POST";
    def.url = server.Url("/echo");
    def.JsonBody(R"({"x":true})");
    auto r = WebClient::Fetch(def);
    ASSERT_TRUE(r->done());
    EXPECT_EQ(r->result(), WebResult::Success) << r->error();
    EXPECT_EQ(nlohmann::json::parse(r->responseBody())["body"], R"({"x":true})");
    // The same definition is sent again to a port nobody listens on: the failure comes back as a
    // result, not as an exception.
    def.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/echo";
    EXPECT_EQ(WebClient::Fetch(def)->result(), WebResult::ConnectionError);
}
