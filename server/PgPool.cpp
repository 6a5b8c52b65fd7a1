#include "server/PgPool.h"

#include <chrono>

PgPool::PgPool(std::string conninfo, int index, int connections)
    : conninfo_(std::move(conninfo)), index_(index) {
    for (int n = 0; n < connections; ++n)
        workers_.emplace_back([this, n] { Work(n); });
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
    }
    wake_.notify_all();
    { std::lock_guard<std::mutex> lock(watchMutex_); }
    watchWake_.notify_all();
    for (auto& t : workers_)
        t.join();
    watcher_.join();
}

void PgPool::Enqueue(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void PgPool::Work(int) {
    PgConnection connection(conninfo_);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Jobs still queued at a stop run, so every waiting request gets its answer.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job(connection);
    }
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
