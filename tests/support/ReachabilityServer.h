/*
 * Runs an httplib server on its own thread for the object's lifetime, reading the shared atomic
 * status at each request.
 */
#pragma once
// A loopback server that answers the reachability pings (HEAD /) with a status the test switches.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class ReachabilityServer {
public:
    ReachabilityServer() {
        // httplib sends HEAD requests to the Get handlers too.
        server_.Get("/",
                    [this](const httplib::Request&, httplib::Response& res) { res.status = status.load(); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing before the server runs, so an early destructor would hang in join().
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ReachabilityServer() {
        // Makes listen_after_bind() return, which lets the join finish.
        server_.stop();
        thread_.join();
    }
    ReachabilityServer(const ReachabilityServer&) = delete;
    ReachabilityServer& operator=(const ReachabilityServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::atomic<int> status{200};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};
