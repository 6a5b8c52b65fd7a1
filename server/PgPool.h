#pragma once
// The connections to one database, driven from the network threads' event loops: a request borrows
// a connection of its own loop (waiting its turn when all of them are out), sends its statements and
// is resumed when the answers are in. No thread waits on the database and no request changes
// threads to reach it.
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
    // The connections of one loop; only that loop's thread borrows them.
    struct Slice {
        boost::asio::any_io_executor executor;
        std::vector<std::unique_ptr<PgConnection>> connections;
        std::vector<PgConnection*> idle;
        std::deque<std::function<void(PgConnection*)>> waiting;
    };

    // The connections are shared out over the loops (at least one each).
    PgPool(const std::vector<boost::asio::any_io_executor>& loops, std::string conninfo, int index,
           int connections);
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
        Lease(PgPool* pool, Slice* slice, PgConnection* c) : pool_(pool), slice_(slice), c_(c) {}
        Lease(Lease&& o) noexcept : pool_(o.pool_), slice_(o.slice_), c_(o.c_) { o.c_ = nullptr; }
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (c_) pool_->Release(*slice_, c_);
        }
        PgConnection& operator*() const { return *c_; }
        PgConnection* operator->() const { return c_; }

    private:
        PgPool* pool_;
        Slice* slice_;
        PgConnection* c_;
    };
    boost::asio::awaitable<Lease> Borrow();

    // Which loop the calling thread runs (each network thread says so once, before it runs).
    static void RunningLoop(int loop);

    // Closes the connections; for the end, once the event loop has stopped.
    void Stop();

private:
    using Waiter = std::function<void(PgConnection*)>;
    void Release(Slice& slice, PgConnection* c);
    void Hand(Slice& slice, PgConnection* c);
    void Watch();

    std::string conninfo_;
    int index_;
    std::vector<std::unique_ptr<Slice>> slices_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::atomic<bool> healthy_{true};
    std::thread watcher_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
};

// One statement on a connection borrowed for it.
boost::asio::awaitable<PgResult> Use(PgPool& pool, const PgStatement& statement);
