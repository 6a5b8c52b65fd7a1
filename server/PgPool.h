#pragma once
// The connections to one database: a few worker threads, each with its own connection, take jobs
// from a queue and hand the result back to the asking coroutine's executor. No connection is shared
// between threads and no network thread ever blocks on the database.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/PgConnection.h"

class PgPool {
public:
    PgPool(std::string conninfo, int index, int connections);
    ~PgPool();
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    int index() const { return index_; }
    const std::string& conninfo() const { return conninfo_; }
    // Whether the last check (every half second, on a connection of its own) reached the database.
    bool healthy() const { return healthy_.load(); }

    // Runs job(connection) on a worker; the coroutine resumes on its own executor with the result,
    // or with the job's exception.
    // Callers pass a named job (std::move(job)): GCC 12 destroys some temporaries of a co_await
    // expression twice, so none is made there.
    template <class R> boost::asio::awaitable<R> Run(std::function<R(PgConnection&)>&& job);

    void Stop();

private:
    using Job = std::function<void(PgConnection&)>;
    void Enqueue(Job job);
    void Work(int n);
    void Watch();

    std::string conninfo_;
    int index_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::atomic<bool> healthy_{true};
    std::vector<std::thread> workers_;
    std::thread watcher_;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
};

// Not a coroutine itself: the job is handed straight to the queue, and the handler resumes the
// asking coroutine on the executor it runs on.
template <class R> boost::asio::awaitable<R> PgPool::Run(std::function<R(PgConnection&)>&& job) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [this](auto handler, std::function<R(PgConnection&)> work) {
            auto executor = boost::asio::get_associated_executor(handler);
            // std::function wants a copyable job: the one-shot handler lives behind a shared pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            Enqueue([work = std::move(work), h, executor](PgConnection& c) {
                std::exception_ptr error;
                R result{};
                try {
                    result = work(c);
                } catch (...) {
                    error = std::current_exception();
                }
                boost::asio::post(executor, [h, error, result = std::move(result)]() mutable {
                    (*h)(error, std::move(result));
                });
            });
        },
        boost::asio::use_awaitable, std::move(job));
}
