#pragma once
// The connections to one database, driven from the network threads' event loop: a request borrows
// a connection (waiting its turn when all are out), sends its statements and is resumed when the
// answers are in. No thread waits on the database and no request changes threads to reach it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/PgConnection.h"

class PgPool {
public:
    PgPool(boost::asio::any_io_executor executor, std::string conninfo, int index, int connections);
    ~PgPool();
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    int index() const { return index_; }
    const std::string& conninfo() const { return conninfo_; }
    // Whether the last check (every half second, on a connection of its own) reached the database.
    bool healthy() const { return healthy_.load(); }

    // A borrowed connection; it goes back when the lease ends (rolled back first if the borrower
    // left a transaction open, as when it was left by an exception).
    class Lease {
    public:
        Lease(PgPool* pool, PgConnection* c) : pool_(pool), c_(c) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), c_(o.c_) { o.c_ = nullptr; }
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (c_) pool_->Release(c_);
        }
        PgConnection& operator*() const { return *c_; }
        PgConnection* operator->() const { return c_; }

    private:
        PgPool* pool_;
        PgConnection* c_;
    };
    boost::asio::awaitable<Lease> Borrow();

    // Closes the connections; for the end, once the event loop has stopped.
    void Stop();

private:
    using Waiter = std::function<void(PgConnection*)>;
    void Release(PgConnection* c);
    void Hand(PgConnection* c);
    void Watch();

    boost::asio::any_io_executor executor_;
    std::string conninfo_;
    int index_;
    std::vector<std::unique_ptr<PgConnection>> connections_;
    std::mutex mutex_;
    std::vector<PgConnection*> idle_;
    std::deque<Waiter> waiting_;
    bool stopping_ = false;
    std::atomic<bool> healthy_{true};
    std::thread watcher_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
};

// One statement on a connection borrowed for it.
boost::asio::awaitable<PgResult> Use(PgPool& pool, const PgStatement& statement);
