#include "bench/server/LoadClient.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

const char* const kConfigTarget = "/v1/doc/Data/All%20Data";
const char* const kEventStream = "attribution"; // where the game's milestone events go
const int kAppVersion = 1;                      // CurrentUserVersion the simulated game writes
const int kMaxAttempts = 10;                    // reads + commits of one change before giving up

int64_t Nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

uint32_t MicrosBetween(Clock::time_point a, Clock::time_point b) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What all client threads share: the readiness count and the phase's clock.
struct Phase {
    std::atomic<int> ready{0};
    std::atomic<int> gaveUp{0};
    std::atomic<int64_t> measureStartNs{0}; // 0 until every player is ready
    std::atomic<int64_t> measureEndNs{0};
    std::atomic<int64_t> begun{0};
    std::atomic<bool> abort{false};
    int64_t maxTransactions = 0;
};

struct Reply {
    unsigned status = 0;
    std::string body;
};

struct Change {
    std::vector<std::pair<std::string, int64_t>> deltas; // integer pairs of the game's change lists
};

class Player {
public:
    Player(asio::io_context& io, const LoadEndpoint& server, asio::ip::address_v4 local, uint64_t seed,
           Phase& phase, LoadResult& stats)
        : socket_(io), local_(local), rng_(seed), phase_(phase), stats_(stats) {
        server_ = tcp::endpoint(asio::ip::make_address(server.host), server.port);
        host_ = server.host + ":" + std::to_string(server.port);
    }

    asio::awaitable<void> Run() {
        try {
            const auto t0 = Clock::now();
            co_await SignIn();
            stats_.signIn.Add(MicrosBetween(t0, Clock::now()));
        } catch (const std::exception& ex) {
            ++stats_.failures[std::string("sign-in: ") + ex.what()];
            phase_.gaveUp.fetch_add(1);
            co_return;
        }
        phase_.ready.fetch_add(1);
        asio::steady_timer wait(socket_.get_executor());
        while (phase_.measureStartNs.load() == 0 && !phase_.abort.load()) {
            wait.expires_after(std::chrono::milliseconds(1));
            co_await wait.async_wait(asio::use_awaitable);
        }
        try {
            while (!phase_.abort.load() && Nanos(Clock::now()) < phase_.measureEndNs.load()) {
                if (phase_.begun.fetch_add(1) >= phase_.maxTransactions) break;
                if (!co_await PlayOneChange()) break;
            }
        } catch (const std::exception& ex) {
            ++stats_.failures[std::string("session: ") + ex.what()];
        }
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    // One HTTP exchange on the player's keep-alive connection. A connection the server closed is
    // opened again and the request sent again: reads are safe to repeat, and commits and events
    // carry their id, so the server applies a repeated one once.
    asio::awaitable<Reply> Exchange(http::verb verb, std::string target, std::string body) {
        for (int attempt = 0;; ++attempt) {
            beast::error_code ec;
            if (!socket_.is_open()) {
                socket_.open(tcp::v4());
                socket_.bind(tcp::endpoint(local_, 0));
                co_await socket_.async_connect(server_, asio::redirect_error(asio::use_awaitable, ec));
                if (!ec) socket_.set_option(tcp::no_delay(true));
            }
            if (!ec) {
                http::request<http::string_body> req{verb, target, 11};
                req.set(http::field::host, host_);
                req.keep_alive(true);
                if (!token_.empty()) req.set(http::field::authorization, "Bearer " + token_);
                if (verb == http::verb::post) {
                    req.set(http::field::content_type, "application/json");
                    req.body() = body;
                }
                req.prepare_payload();
                co_await http::async_write(socket_, req, asio::redirect_error(asio::use_awaitable, ec));
            }
            if (!ec) {
                http::response<http::string_body> res;
                co_await http::async_read(socket_, buffer_, res,
                                          asio::redirect_error(asio::use_awaitable, ec));
                if (!ec) {
                    Reply r{res.result_int(), std::move(res.body())};
                    if (!res.keep_alive()) Close();
                    co_return r;
                }
            }
            Close();
            ++stats_.reconnects;
            if (attempt >= 2) throw std::runtime_error(target + ": " + ec.message());
        }
    }

    // As Exchange, and as a client of the service behaves: waits out a rate limit and gets a new
    // token when the old one is refused.
    asio::awaitable<Reply> Call(http::verb verb, std::string target, std::string body) {
        for (int attempt = 0;; ++attempt) {
            Reply r = co_await Exchange(verb, target, body);
            if (attempt >= 5) co_return r;
            if (r.status == 429) {
                ++stats_.rateLimited;
                asio::steady_timer wait(socket_.get_executor());
                wait.expires_after(std::chrono::milliseconds(100));
                co_await wait.async_wait(asio::use_awaitable);
                continue;
            }
            if (r.status == 401 && !token_.empty()) {
                co_await GetToken();
                continue;
            }
            co_return r;
        }
    }

    static void Expect(const Reply& r, unsigned status, const char* step) {
        if (r.status != status)
            throw std::runtime_error(std::string(step) + " answered " + std::to_string(r.status) + " " +
                                     r.body.substr(0, 120));
    }

    asio::awaitable<void> GetToken() {
        token_.clear();
        Json pair = Json::object();
        pair["userId"] = userId_;
        pair["secret"] = secret_;
        const std::string body = pair.dump();
        Reply r = co_await Call(http::verb::post, "/v1/token", body);
        Expect(r, 200, "token");
        token_ = Json::parse(r.body).at("token").get<std::string>();
    }

    // Sign-up, token, the configuration and the player's document, and the start-up write of the
    // record (a new player's built from the configuration's starting values).
    asio::awaitable<void> SignIn() {
        Reply r = co_await Call(http::verb::post, "/v1/signup", "{}");
        Expect(r, 201, "signup");
        Json account = Json::parse(r.body);
        userId_ = account.at("userId").get<std::string>();
        secret_ = account.at("secret").get<std::string>();
        path_ = "GameData/" + userId_;
        docTarget_ = "/v1/doc/" + path_;
        co_await GetToken();

        r = co_await Call(http::verb::get, kConfigTarget, "");
        Expect(r, 200, "configuration read");
        Json config = Json::parse(r.body);
        if (!config.value("exists", false)) throw std::runtime_error("no \"Data/All Data\" document");
        r = co_await Call(http::verb::get, docTarget_, "");
        Expect(r, 200, "player read");
        Json doc = Json::parse(r.body);
        if (doc.value("exists", false)) {
            record_ = doc.at("fields");
        } else {
            const Json& c = config.at("fields");
            record_ = Json::object();
            for (const char* key : {"TotalCurrency", "LengthLevel", "SizeLevel", "RvCount",
                                    "GuardianDetected", "ClickId", "AdvertisementId", "AdNetwork", "Event"})
                record_[key] = c.at(key);
            record_["IsEventOnce"] = Json::array();
            for (size_t i = 0; i < c.at("Event").size(); ++i)
                record_["IsEventOnce"].push_back(false);
        }
        record_["CurrentUserVersion"] = kAppVersion;
        Json commit = {{"commitId", NewId()},
                       {"reads", Json::array()},
                       {"writes", Json::array({{{"kind", "merge"}, {"path", path_}, {"fields", record_}}})}};
        r = co_await Call(http::verb::post, "/v1/commit", commit.dump());
        Expect(r, 200, "start-up write");
    }

    static int64_t PriceAfterSteps(int64_t steps) {
        double price = 100;
        for (int64_t i = 0; i < steps && price < 1e9; ++i)
            price = std::ceil(price * 1.2);
        return static_cast<int64_t>(price);
    }

    // What a session does next, by the share of game overs, offers taken and purchases in play.
    Change Pick() {
        std::uniform_real_distribution<double> u(0, 1);
        std::uniform_int_distribution<int64_t> earnings(50, 600);
        const double p = u(rng_);
        const int64_t run = earnings(rng_);
        if (p < 0.55) return {{{"TotalCurrency", run}}};                     // game-over banking
        if (p < 0.70) return {{{"RvCount", 1}, {"TotalCurrency", 2 * run}}}; // triple reward
        if (p < 0.80) return {{{"RvCount", 1}}};                             // revive
        const int64_t currency = record_.at("TotalCurrency").get<int64_t>();
        const bool length = u(rng_) < 0.6;
        const int64_t level = record_.at(length ? "LengthLevel" : "SizeLevel").get<int64_t>();
        const int64_t price = PriceAfterSteps(length ? std::max<int64_t>(0, (level - 50) / 10)
                                                     : std::max<int64_t>(0, level - 5));
        if (currency < price) return {{{"TotalCurrency", run}}};
        if (length) return {{{"TotalCurrency", -price}, {"LengthLevel", 10}}};
        return {{{"TotalCurrency", -price}, {"SizeLevel", 1}}};
    }

    // The stored fields in their order with the deltas added, the running version stamped, and the
    // milestones the Length level now reaches flagged (their names in `events`).
    static Json Compose(const Json& stored, const Change& change, std::vector<std::string>& events) {
        Json out = stored;
        for (const auto& [key, delta] : change.deltas) {
            if (!out.contains(key)) continue;
            const int64_t before = out[key].get<int64_t>();
            out[key] = before + delta;
            if (key != "LengthLevel") continue;
            const Json& thresholds = out.at("Event");
            Json& sent = out.at("IsEventOnce");
            for (size_t i = 0; i < thresholds.size() && i < sent.size(); ++i) {
                const int64_t t = thresholds[i].get<int64_t>();
                if (before + delta >= t && !sent[i].get<bool>()) {
                    sent[i] = true;
                    events.push_back("wk_Player_Reached_" + std::to_string(t) + "_lengthlevel");
                }
            }
        }
        out["CurrentUserVersion"] = kAppVersion;
        return out;
    }

    bool Measured(Clock::time_point start, Clock::time_point end) const {
        return Nanos(start) >= phase_.measureStartNs.load() && Nanos(end) <= phase_.measureEndNs.load();
    }

    // One change as the game's transaction makes it: read with the version, compose, commit if the
    // version still stands; a conflict reads again. False when the player cannot go on.
    asio::awaitable<bool> PlayOneChange() {
        const Change change = Pick();
        const auto t0 = Clock::now();
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            const auto r0 = Clock::now();
            Reply got = co_await Call(http::verb::get, docTarget_, "");
            const auto r1 = Clock::now();
            if (got.status != 200) {
                ++stats_.failures["read " + std::to_string(got.status)];
                co_return false;
            }
            Json doc = Json::parse(got.body);
            if (!doc.value("exists", false)) {
                ++stats_.failures["read: the player's document is missing"];
                co_return false;
            }
            std::vector<std::string> events;
            Json fields = Compose(doc.at("fields"), change, events);
            Json commit = {
                {"commitId", NewId()},
                {"reads", Json::array({{{"path", path_}, {"version", doc.at("version")}}})},
                {"writes", Json::array({{{"kind", "update"}, {"path", path_}, {"fields", fields}}})}};
            Reply done = co_await Call(http::verb::post, "/v1/commit", commit.dump());
            const auto c1 = Clock::now();
            if (Measured(r0, c1)) {
                stats_.read.Add(MicrosBetween(r0, r1));
                stats_.commit.Add(MicrosBetween(r1, c1));
            }
            if (done.status == 409) {
                ++stats_.conflicts;
                continue;
            }
            if (done.status != 200) {
                ++stats_.failures["commit " + std::to_string(done.status) + " " + done.body.substr(0, 80)];
                co_return false;
            }
            record_ = std::move(fields);
            if (Measured(t0, c1)) {
                ++stats_.transactions;
                stats_.transaction.Add(MicrosBetween(t0, c1));
            }
            for (const std::string& name : events)
                co_await SendEvent(name);
            co_return true;
        }
        ++stats_.failures["commit: conflicts on every attempt"];
        co_return false;
    }

    asio::awaitable<void> SendEvent(std::string name) {
        Json body = {{"eventId", NewId()}, {"stream", kEventStream}, {"event", {{"name", name}}}};
        const auto e0 = Clock::now();
        Reply r = co_await Call(http::verb::post, "/v1/events", body.dump());
        const auto e1 = Clock::now();
        if (r.status != 200) {
            ++stats_.failures["event " + std::to_string(r.status)];
            co_return;
        }
        ++stats_.events;
        if (Measured(e0, e1)) stats_.event.Add(MicrosBetween(e0, e1));
    }

    // A client-made id for a commit or an event: 22 characters of [A-Za-z0-9_-].
    std::string NewId() {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string id(22, 'A');
        for (char& c : id)
            c = kAlphabet[rng_() & 63];
        return id;
    }

    void Close() {
        beast::error_code ignored;
        socket_.close(ignored);
        buffer_.clear();
    }

    tcp::socket socket_;
    tcp::endpoint server_;
    asio::ip::address_v4 local_;
    std::string host_;
    beast::flat_buffer buffer_;
    std::mt19937_64 rng_;
    Phase& phase_;
    LoadResult& stats_;
    std::string userId_, secret_, token_, path_, docTarget_;
    Json record_;
};

void MergeInto(LoadResult& into, const LoadResult& from) {
    into.transactions += from.transactions;
    into.conflicts += from.conflicts;
    into.events += from.events;
    into.rateLimited += from.rateLimited;
    into.reconnects += from.reconnects;
    for (const auto& [what, n] : from.failures)
        into.failures[what] += n;
    into.transaction.Merge(from.transaction);
    into.read.Merge(from.read);
    into.commit.Merge(from.commit);
    into.event.Merge(from.event);
    into.signIn.Merge(from.signIn);
}

// Each player comes from an address of its own in 127/8, as players come from their own addresses:
// the service's per-address limits see one player each, not the whole load as one client.
asio::ip::address_v4 PlayerAddress(int i) {
    return asio::ip::address_v4((127u << 24) | (1u << 16) | (static_cast<uint32_t>(i / 250) << 8) |
                                static_cast<uint32_t>(i % 250 + 1));
}

} // namespace

LoadClient::LoadClient(LoadOptions options) : options_(std::move(options)) {}

bool LoadClient::IsLoopbackHost(const std::string& host, std::string* problem) {
    asio::io_context io;
    tcp::resolver resolver(io);
    beast::error_code ec;
    auto results = resolver.resolve(host, "0", ec);
    if (ec || results.empty()) {
        if (problem) *problem = host + " does not resolve" + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    for (const auto& entry : results) {
        if (!entry.endpoint().address().is_loopback()) {
            if (problem)
                *problem = host + " resolves to " + entry.endpoint().address().to_string() +
                           ", not a loopback address: this benchmark loads only this machine";
            return false;
        }
    }
    return true;
}

LoadResult LoadClient::Run() {
    if (options_.servers.empty()) throw std::runtime_error("no server to load");
    for (const LoadEndpoint& s : options_.servers) {
        std::string problem;
        if (!IsLoopbackHost(s.host, &problem)) throw std::runtime_error(problem);
    }
    const int threads = std::clamp(options_.threads, 1, std::max(1, options_.players));
    Phase phase;
    phase.maxTransactions = options_.maxTransactions;
    std::vector<LoadResult> perThread(static_cast<size_t>(threads));
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::unique_ptr<Player>> players;
    for (int t = 0; t < threads; ++t)
        contexts.push_back(std::make_unique<asio::io_context>(1));
    for (int i = 0; i < options_.players; ++i) {
        const size_t t = static_cast<size_t>(i % threads);
        const LoadEndpoint& server = options_.servers[static_cast<size_t>(i) % options_.servers.size()];
        players.push_back(std::make_unique<Player>(*contexts[t], server, PlayerAddress(i),
                                                   options_.seed * 1000003u + static_cast<uint64_t>(i), phase,
                                                   perThread[t]));
        asio::co_spawn(*contexts[t], players.back()->Run(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&io = *contexts[static_cast<size_t>(t)]] { io.run(); });

    const auto setupDeadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(options_.setupTimeoutSeconds * 1000));
    while (phase.ready.load() + phase.gaveUp.load() < options_.players && Clock::now() < setupDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool anyReady = phase.ready.load() > 0;
    const auto start = Clock::now();
    const auto measureStart =
        start + std::chrono::milliseconds(static_cast<int64_t>(options_.warmupSeconds * 1000));
    const auto measureEnd =
        measureStart + std::chrono::milliseconds(static_cast<int64_t>(options_.seconds * 1000));
    double cpuAtStart = 0;
    if (anyReady) {
        phase.measureEndNs.store(Nanos(measureEnd));
        phase.measureStartNs.store(Nanos(measureStart));
        std::this_thread::sleep_until(measureStart);
        cpuAtStart = CpuSeconds();
        if (options_.onMeasureStart) options_.onMeasureStart();
    } else {
        phase.abort.store(true);
    }
    // Players stop when the phase ends or when the transaction bound is reached.
    while (anyReady && Clock::now() < measureEnd && phase.begun.load() < phase.maxTransactions)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double clientCpu = CpuSeconds() - cpuAtStart;
    const auto endedAt = std::min(measureEnd, Clock::now());
    if (anyReady && options_.onMeasureEnd) options_.onMeasureEnd();
    for (std::thread& w : workers)
        w.join();

    LoadResult result;
    for (const LoadResult& r : perThread)
        MergeInto(result, r);
    result.playersReady = phase.ready.load();
    if (!anyReady) {
        std::string why = result.failures.empty() ? "setup over its time" : result.failures.begin()->first;
        throw std::runtime_error("no player got ready: " + why);
    }
    result.clientCpuSeconds = clientCpu;
    // A phase cut short by the transaction bound is measured up to the moment it was reached.
    result.measuredSeconds = std::chrono::duration<double>(endedAt - measureStart).count();
    return result;
}
