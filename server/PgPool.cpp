#include "server/PgPool.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace asio = boost::asio;

PgPool::PgPool(asio::any_io_executor executor, std::string conninfo, int index, int connections)
    : executor_(std::move(executor)), conninfo_(std::move(conninfo)), index_(index) {
    for (int n = 0; n < connections; ++n) {
        connections_.push_back(std::make_unique<PgConnection>(conninfo_, executor_));
        idle_.push_back(connections_.back().get());
    }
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
        waiting_.clear();
    }
    { std::lock_guard<std::mutex> lock(watchMutex_); }
    watchWake_.notify_all();
    watcher_.join();
    for (auto& c : connections_)
        c->Close();
}

asio::awaitable<PgPool::Lease> PgPool::Borrow() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            PgConnection* c = idle_.back();
            idle_.pop_back();
            co_return Lease(this, c);
        }
    }
    PgConnection* c = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(PgConnection*)>(
        [this](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            // std::function wants a copyable waiter: the one-shot handler lives behind a shared pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            Waiter w = [h, executor](PgConnection* c) {
                asio::post(executor, [h, c]() mutable { (*h)(c); });
            };
            std::unique_lock<std::mutex> lock(mutex_);
            if (!idle_.empty()) { // one came back meanwhile
                PgConnection* c = idle_.back();
                idle_.pop_back();
                lock.unlock();
                w(c);
                return;
            }
            waiting_.push_back(std::move(w));
        },
        asio::use_awaitable);
    co_return Lease(this, c);
}

void PgPool::Release(PgConnection* c) {
    if (!c->InTransaction()) {
        Hand(c);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
    }
    // Its locks would hold up every commit on those documents: rolled back now, not at its next use.
    asio::co_spawn(
        executor_,
        [this, c]() -> asio::awaitable<void> {
            try {
                const std::vector<PgStatement> rollback{{"ROLLBACK", {}}};
                co_await c->Send(rollback);
            } catch (const std::exception&) {
                c->Close(); // the server rolls back a closed session by itself
            }
            Hand(c);
        },
        asio::detached);
}

void PgPool::Hand(PgConnection* c) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (waiting_.empty()) {
        idle_.push_back(c);
        return;
    }
    Waiter w = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    w(c);
}

asio::awaitable<PgResult> Use(PgPool& pool, const PgStatement& statement) {
    PgPool::Lease c = co_await pool.Borrow();
    const std::vector<PgStatement> flight{statement};
    std::vector<PgResult> rows = co_await c->Send(flight);
    co_return std::move(rows[0]);
}

void PgPool::Watch() {
    PgConnection connection(conninfo_);
    for (;;) {
        bool ok = true;
        try {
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
