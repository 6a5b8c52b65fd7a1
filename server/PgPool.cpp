/*
 * Gives each event loop its own slice of connections and lends them out as leases. Borrow takes an
 * idle connection or queues a waiter; when a lease ends, Release rolls back what was left open and
 * Hand passes the connection to the longest waiting borrower or back to idle. One mutex guards the
 * idle lists, the queues and the stop flag. A separate thread checks the database with a blocking
 * connection of its own.
 */
#include "server/PgPool.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace asio = boost::asio;

namespace {
// A thread that never calls RunningLoop borrows from the first slice.
thread_local int runningLoop = 0;
}

void PgPool::RunningLoop(int loop) {
    runningLoop = loop;
}

PgPool::PgPool(const std::vector<asio::any_io_executor>& loops, std::string conninfo, int index,
               int connections)
    : conninfo_(std::move(conninfo)), index_(index) {
    const int count = static_cast<int>(loops.size());
    for (int i = 0; i < count; ++i) {
        auto slice = std::make_unique<Slice>();
        slice->executor = loops[static_cast<size_t>(i)];
        // The remainder goes to the first loops: 10 connections over 4 loops give 3, 3, 2, 2. The
        // minimum can exceed the total asked for: 2 over 4 loops give 1 each, so 4.
        const int share = std::max(1, connections / count + (i < connections % count ? 1 : 0));
        for (int n = 0; n < share; ++n) {
            slice->connections.push_back(std::make_unique<PgConnection>(conninfo_, slice->executor));
            slice->idle.push_back(slice->connections.back().get());
        }
        slices_.push_back(std::move(slice));
    }
    // Started in the body, once the mutexes and the condition variable declared after it exist.
    watcher_ = std::thread([this] { Watch(); });
}

PgPool::~PgPool() {
    Stop();
}

void PgPool::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (auto& slice : slices_)
            slice->waiting.clear();
    }
    { std::lock_guard<std::mutex> lock(watchMutex_); }
    // Passing through watchMutex_ first means the watcher is either already waiting or will still
    // see the flag. Otherwise this wake could fall between its check and its wait.
    watchWake_.notify_all();
    watcher_.join();
    for (auto& slice : slices_)
        for (auto& c : slice->connections)
            c->Close();
}

asio::awaitable<PgPool::Lease> PgPool::Borrow() {
    Slice& slice = *slices_[static_cast<size_t>(runningLoop) % slices_.size()];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!slice.idle.empty()) {
            PgConnection* c = slice.idle.back();
            slice.idle.pop_back();
            co_return Lease(this, &slice, c);
        }
    }
    PgConnection* c = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(PgConnection*)>(
        [this, &slice](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            // std::function wants a copyable waiter: the one-shot handler lives behind a shared pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            Waiter w = [h, executor](PgConnection* c) {
                // Posted, so the borrower resumes from its own executor and not inside the Release
                // of whoever gave the connection back.
                asio::post(executor, [h, c]() mutable { (*h)(c); });
            };
            // Looking again and queueing happen under one lock, so a connection returned since the
            // first look cannot be missed.
            std::unique_lock<std::mutex> lock(mutex_);
            if (!slice.idle.empty()) { // one came back meanwhile
                PgConnection* c = slice.idle.back();
                slice.idle.pop_back();
                lock.unlock();
                w(c);
                return;
            }
            slice.waiting.push_back(std::move(w));
        },
        asio::use_awaitable);
    co_return Lease(this, &slice, c);
}

void PgPool::Release(Slice& slice, PgConnection* c) {
    if (!c->InTransaction()) {
        Hand(slice, c);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
    }
    // Its locks would hold up every commit on those documents: rolled back now, not at its next use.
    asio::co_spawn(
        slice.executor,
        [this, &slice, c]() -> asio::awaitable<void> {
            try {
                const std::vector<PgStatement> rollback{{"ROLLBACK", {}}};
                co_await c->Send(rollback);
            } catch (const std::exception&) {
                c->Close(); // the server rolls back a closed session by itself
            }
            // Handed on even after Close, because the next Send opens it again.
            Hand(slice, c);
        },
        asio::detached);
}

void PgPool::Hand(Slice& slice, PgConnection* c) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (slice.waiting.empty()) {
        slice.idle.push_back(c);
        return;
    }
    Waiter w = std::move(slice.waiting.front());
    slice.waiting.pop_front();
    // Unlocked before the waiter runs, so its code never runs under the pool's mutex.
    lock.unlock();
    w(c);
}

asio::awaitable<PgResult> Use(PgPool& pool, const PgStatement& statement) {
    PgPool::Lease c = co_await pool.Borrow();
    // Kept in a named local because Send holds a reference to it while suspended.
    const std::vector<PgStatement> flight{statement};
    std::vector<PgResult> rows = co_await c->Send(flight);
    co_return std::move(rows[0]);
}

void PgPool::Watch() {
    PgConnection connection(conninfo_);
    for (;;) {
        bool ok = true;
        try {
            // Exec reopens the connection, so each round after a failure tries a new session.
            connection.Exec("SELECT 1");
        } catch (const PgError&) {
            ok = false;
            connection.Close();
        }
        healthy_.store(ok);
        std::unique_lock<std::mutex> lock(watchMutex_);
        if (watchWake_.wait_for(lock, std::chrono::milliseconds(500), [&] {
                std::lock_guard<std::mutex> l(mutex_);
                return stopping_;
            }))
            return;
    }
}
