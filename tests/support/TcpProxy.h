#pragma once
// A loopback TCP relay between the game and a service, for the faults a network has: it can
// refuse everything for a while (the service is gone), point at another port (the service came
// back elsewhere), or swallow the answer to one request after the service has handled it (the
// reply was lost on the way back).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

class TcpProxy {
public:
    explicit TcpProxy(int targetPort) : target_(targetPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 64) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("proxy: cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~TcpProxy() {
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        std::vector<std::thread> pairs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pairs.swap(pairs_);
        }
        for (auto& t : pairs)
            t.join();
    }
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // While down, every connection (open or new) is closed at once.
    void SetDown(bool down) {
        down_ = down;
        ++generation_;
    }
    void Retarget(int port) {
        target_ = port;
        ++generation_; // open connections lead to the old port
    }
    // The next answer to a request whose first bytes start with prefix ("POST /v1/commit") is
    // swallowed and its connection closed: the service did the work, the client never hears.
    void DropNextReplyTo(std::string prefix) {
        std::lock_guard<std::mutex> lock(mutex_);
        dropPrefix_ = std::move(prefix);
    }
    int repliesDropped() const { return dropped_; }

private:
    void Accept() {
        while (!stopping_) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            if (down_) {
                ::close(client);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            pairs_.emplace_back([this, client] { Relay(client); });
        }
    }

    void Relay(int client) {
        const int gen = generation_;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(target_.load()));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            return;
        }
        bool armed = false;
        char buf[16384];
        for (;;) {
            if (stopping_ || down_ || gen != generation_) break;
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 50) < 0) break;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!dropPrefix_.empty() && static_cast<size_t>(n) >= dropPrefix_.size() &&
                        std::string(buf, dropPrefix_.size()) == dropPrefix_) {
                        armed = true;
                        dropPrefix_.clear();
                    }
                }
                if (!SendAll(server, buf, static_cast<size_t>(n))) break;
            }
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (armed) {
                    ++dropped_;
                    break;
                }
                if (!SendAll(client, buf, static_cast<size_t>(n))) break;
            }
        }
        ::close(server);
        ::close(client);
    }

    static bool SendAll(int fd, const char* data, size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> target_;
    std::atomic<bool> stopping_{false}, down_{false};
    std::atomic<int> generation_{0}, dropped_{0};
    std::mutex mutex_;
    std::string dropPrefix_;
    std::vector<std::thread> pairs_;
    std::thread acceptor_;
};

} // namespace testnet
