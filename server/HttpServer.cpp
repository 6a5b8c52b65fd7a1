#include "server/HttpServer.h"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/ServerLog.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// The answer as it goes on the wire, in one piece: one buffer and one send, without a serializer
// walking a header map on every answer.
std::string Build(const Router::Answer& a, unsigned version, bool keepAlive, bool head) {
    std::string out;
    out.reserve(192 + (head ? 0 : a.body.size()));
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(a.status);
    out += ' ';
    out += http::obsolete_reason(static_cast<http::status>(a.status));
    out += "\r\nServer: pinata-server\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n";
    if (a.retryAfter > 0) out += "Retry-After: " + std::to_string(a.retryAfter) + "\r\n";
    if (a.status == 401) out += "WWW-Authenticate: Bearer\r\n";
    if (version != 10 && !keepAlive) out += "Connection: close\r\n";
    if (version == 10 && keepAlive) out += "Connection: keep-alive\r\n";
    out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n";
    if (!head) out += a.body;
    return out;
}
} // namespace

HttpServer::HttpServer(const std::vector<asio::io_context*>& loops, Router& router, const std::string& host,
                       unsigned short port)
    : loops_(loops), router_(router), acceptor_(*loops.at(0)) {
    const tcp::endpoint at(asio::ip::make_address(host), port);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

unsigned short HttpServer::port() const {
    return acceptor_.local_endpoint().port();
}

void HttpServer::Start() {
    asio::co_spawn(acceptor_.get_executor(), Accept(), asio::detached);
}

void HttpServer::Stop() {
    asio::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
}

asio::awaitable<void> HttpServer::Accept() {
    for (;;) {
        boost::system::error_code ec;
        // A connection lives on one loop, run by one thread: its steps never run at once, and it
        // never waits for another thread to take its turn.
        tcp::socket socket(*loops_[next_++ % loops_.size()]);
        co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (ec) {
            ServerLog::Line("accept failed: " + ec.message());
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, Serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> HttpServer::Serve(tcp::socket socket) {
    boost::system::error_code ec;
    std::string address = socket.remote_endpoint(ec).address().to_string();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMostHeaderBytes);
        parser.body_limit(kMostBodyBytes);
        stream.expires_after(std::chrono::seconds(30));
        co_await http::async_read_header(stream, buffer, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        // A client that asks before it sends its body (curl does for larger ones) is told to go on
        // at once instead of waiting out its own timeout.
        if (!ec && !parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            http::response<http::empty_body> go{http::status::continue_, 11};
            co_await http::async_write(stream, go, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!ec && !parser.is_done())
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::connection_reset || ec == asio::error::eof ||
            ec == asio::error::operation_aborted)
            break;
        if (ec) {
            // A damaged or oversized request: answer once and close, since the stream cannot be trusted.
            Router::Answer a;
            if (ec == http::error::body_limit)
                a = Router::Error(413, "InvalidArgument", "the body is larger than 64 KiB");
            else if (ec == http::error::header_limit)
                a = Router::Error(431, "InvalidArgument", "the header block is larger than 8 KiB");
            else
                a = Router::Error(400, "InvalidArgument",
                                  "the request is not valid HTTP/1.1: " + ec.message());
            const std::string res = Build(a, 11, false, false);
            stream.expires_after(std::chrono::seconds(5));
            co_await asio::async_write(stream, asio::buffer(res),
                                       asio::redirect_error(asio::use_awaitable, ec));
            // Read and drop what the client still sends (a body it had begun), a bounded amount: a
            // socket closed with unread bytes is reset, and the client would lose the answer.
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            stream.expires_after(std::chrono::seconds(2));
            char sink[4096];
            for (size_t drained = 0; !ec && drained < 1024 * 1024;)
                drained += co_await stream.async_read_some(asio::buffer(sink),
                                                           asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        auto& req = parser.get();
        Router::Request r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        if (auto it = req.find(http::field::authorization); it != req.end())
            r.authorization = std::string(it->value());
        r.body = std::move(req.body());
        r.address = address;
        const bool head = req.method() == http::verb::head;
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        stream.expires_never();
        Router::Answer a = co_await router_.Handle(r);
        const std::string res = Build(a, version, keepAlive, head);
        stream.expires_after(std::chrono::seconds(30));
        co_await asio::async_write(stream, asio::buffer(res), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keepAlive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}
