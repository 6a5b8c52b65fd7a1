#pragma once
// HTTP/1.1 on a few network threads: one coroutine per connection, keep-alive, bounded header and
// body sizes, and idle connections closed after 30 s.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/Router.h"

class HttpServer {
public:
    static constexpr size_t kMostHeaderBytes = 8 * 1024;
    static constexpr size_t kMostBodyBytes = 64 * 1024;

    // Binds at once; throws boost::system::system_error when the address cannot be had.
    HttpServer(boost::asio::io_context& io, Router& router, const std::string& host, unsigned short port);

    unsigned short port() const;
    void Start();
    void Stop();

private:
    boost::asio::awaitable<void> Accept();
    boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& io_;
    Router& router_;
    boost::asio::ip::tcp::acceptor acceptor_;
};
