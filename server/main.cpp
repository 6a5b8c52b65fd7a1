// pinata-server: the backend service. Prints "listening on http://HOST:PORT" as its first line on
// stdout once it serves, so scripts and tests can read where it is.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sodium.h>

#include "server/HttpServer.h"
#include "server/KeyFile.h"
#include "server/Migrations.h"
#include "server/OperatorKey.h"
#include "server/PgConnection.h"
#include "server/Router.h"
#include "server/ServerConfig.h"
#include "server/ServerLog.h"
#include "server/TokenSigner.h"

namespace {
// Waits for each database up to the configured time, then brings its schema up to date.
bool Prepare(const ServerConfig& config) {
    const int count = static_cast<int>(config.databases.size());
    for (int i = 0; i < count; ++i) {
        const std::string& url = config.databases[static_cast<size_t>(i)];
        const std::string name =
            "database " + std::to_string(i + 1) + " (" + PgConnection::Describe(url) + ")";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config.connectWait);
        bool told = false;
        for (;;) {
            PgConnection c(url);
            try {
                c.EnsureOpen();
                Migrations::Apply(c, i, count);
                break;
            } catch (const PgError& e) {
                if (!e.connectionLost()) {
                    ServerLog::Line(name + " cannot be prepared: " + e.what());
                    return false;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    ServerLog::Line(name + " is unreachable, gave up after " +
                                    std::to_string(config.connectWait) + " s: " + e.what());
                    return false;
                }
                if (!told) ServerLog::Line("waiting for " + name + ": " + e.what());
                told = true;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            } catch (const std::exception& e) {
                ServerLog::Line(name + " cannot be used: " + e.what());
                return false;
            }
        }
    }
    return true;
}

// The cores the instance may run on (as taskset or a container leaves it).
int CoresToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Remembered commits are kept a day and a bit, then dropped.
void SweepCommits(boost::asio::steady_timer& timer, Databases& db) {
    timer.expires_after(std::chrono::minutes(10));
    timer.async_wait([&timer, &db](const boost::system::error_code& ec) {
        if (ec) return;
        for (auto& pool : db.pools)
            boost::asio::co_spawn(
                timer.get_executor(),
                [&pool]() -> boost::asio::awaitable<void> {
                    try {
                        const PgStatement sweep{
                            "DELETE FROM commits WHERE created_at < now() - interval '25 hours'", {}};
                        co_await Use(*pool, sweep);
                    } catch (const std::exception&) { // the next sweep tries again
                    }
                },
                boost::asio::detached);
        SweepCommits(timer, db);
    });
}
} // namespace

int main(int argc, char** argv) {
    // A reader that went away (a closed pipe on stdout) is no reason to stop serving.
    std::signal(SIGPIPE, SIG_IGN);
    ServerConfig config;
    try {
        config = ServerConfig::Parse(argc, argv);
    } catch (const ServerConfigError& e) {
        std::fprintf(stderr, "pinata-server: %s\n%s", e.what(), ServerConfig::Usage());
        return 2;
    }
    if (config.help) {
        std::fputs(ServerConfig::Usage(), stdout);
        return 0;
    }
    if (sodium_init() < 0) {
        ServerLog::Line("the crypto library cannot start");
        return 1;
    }
    std::string tokenKey;
    OperatorKey operatorKey;
    try {
        std::string warning;
        tokenKey = KeyFile::Read(config.tokenKeyFile, "token key", 32, &warning);
        if (!warning.empty()) ServerLog::Line("warning: " + warning);
        if (!config.operatorKeyFile.empty()) {
            warning.clear();
            operatorKey = OperatorKey(KeyFile::Read(config.operatorKeyFile, "operator key", 16, &warning));
            if (!warning.empty()) ServerLog::Line("warning: " + warning);
        } else {
            ServerLog::Line("no --operator-key: the operator endpoints refuse every request");
        }
    } catch (const std::exception& e) {
        ServerLog::Line(e.what());
        return 2;
    }
    if (!Prepare(config)) return 1;
    // Each thread gets at least one connection of each database: by default no more threads than
    // the pool has connections, so the pool's size stays what PostgreSQL is asked for.
    if (config.threads == 0) config.threads = std::min(CoresToRunOn(), config.pool);
    const int connections = std::max(config.pool, config.threads);

    // The databases outlive the event loops: requests they still hold at the end give their
    // connections back as they go. A loop per network thread, each with its own share of every
    // database's connections, so a request stays on one thread from its first byte to its answer.
    Databases db;
    const TokenSigner signer(tokenKey);
    Router router(db, signer, operatorKey, config.tokenLifetime, config.rateLimit, config.signupLimit);
    std::vector<std::unique_ptr<boost::asio::io_context>> loops;
    std::vector<boost::asio::io_context*> loopList;
    std::vector<boost::asio::any_io_executor> executors;
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<WorkGuard> keepRunning; // a loop with no connection yet waits for one
    for (int i = 0; i < config.threads; ++i) {
        loops.push_back(std::make_unique<boost::asio::io_context>(1));
        loopList.push_back(loops.back().get());
        executors.push_back(loops.back()->get_executor());
        keepRunning.push_back(boost::asio::make_work_guard(*loops.back()));
    }
    boost::asio::io_context& io = *loops[0];
    db.shards = ShardMap(static_cast<int>(config.databases.size()));
    for (size_t i = 0; i < config.databases.size(); ++i)
        db.pools.push_back(
            std::make_unique<PgPool>(executors, config.databases[i], static_cast<int>(i), config.pool));
    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(loopList, router, config.listenHost,
                                              static_cast<unsigned short>(config.listenPort));
    } catch (const std::exception& e) {
        ServerLog::Line("cannot listen on " + config.listenHost + ":" + std::to_string(config.listenPort) +
                        ": " + e.what());
        return 1;
    }
    server->Start();
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server->Stop();
        for (auto& loop : loops)
            loop->stop();
    });
    boost::asio::steady_timer sweep(io);
    SweepCommits(sweep, db);

    const std::string host =
        config.listenHost.find(':') != std::string::npos ? "[" + config.listenHost + "]" : config.listenHost;
    std::cout << "listening on http://" << host << ":" << server->port() << std::endl;
    ServerLog::Line(std::to_string(config.databases.size()) + " database(s), " + std::to_string(connections) +
                    " connections each, " + std::to_string(config.threads) + " network threads");

    std::vector<std::thread> threads;
    for (int i = 1; i < config.threads; ++i)
        threads.emplace_back([&loops, i] {
            PgPool::RunningLoop(i);
            loops[static_cast<size_t>(i)]->run();
        });
    PgPool::RunningLoop(0);
    io.run();
    for (auto& t : threads)
        t.join();
    for (auto& pool : db.pools)
        pool->Stop();
    keepRunning.clear();
    server.reset();
    return 0;
}
