#pragma once
// HTTP/1.1 on a few network threads, each with an event loop of its own: a connection is handed to
// one loop when accepted and stays there, one coroutine per connection, keep-alive, bounded header
// and body sizes, and idle connections closed after 30 s.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/Router.h"

class HttpServer {
public:
    static constexpr size_t kMostHeaderBytes = 8 * 1024;
    static constexpr size_t kMostBodyBytes = 64 * 1024;

    // Binds at once; throws boost::system::system_error when the address cannot be had.
    // Accepts on the first loop and spreads the connections over all of them in turn.
    HttpServer(const std::vector<boost::asio::io_context*>& loops, Router& router, const std::string& host,
               unsigned short port);

    unsigned short port() const;
    void Start();
    void Stop();

private:
    boost::asio::awaitable<void> Accept();
    boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket);

    std::vector<boost::asio::io_context*> loops_;
    size_t next_ = 0;
    Router& router_;
    boost::asio::ip::tcp::acceptor acceptor_;
};
