#pragma once
// One server on one fresh database of the test program's cluster, shared by a suite's tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/PgCluster.h"
#include "tests/support/ServerClient.h"
#include "tests/support/TestFiles.h"

namespace serverfixture {

struct SharedServer {
    std::string database;
    std::unique_ptr<ServerProcess> server;

    explicit SharedServer(std::vector<std::string> extraArgs = {}) {
        database = PgCluster::Shared().CreateDatabase();
        server =
            std::make_unique<ServerProcess>(ServerProcess::Options{{database}, std::move(extraArgs), "", ""});
    }
};

// What comes back on a plain connection for these bytes, until the server closes it (at most 10 s).
inline std::string RawExchange(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "";
    }
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)!write(fd, bytes.data(), bytes.size());
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(fd);
    return got;
}

inline serverclient::Client PlayerClient(const std::string& url, const serverclient::Player& p) {
    serverclient::Client c(url);
    c.authorization = "Bearer " + p.token;
    return c;
}

inline serverclient::Client OperatorClient(const ServerProcess& s) {
    serverclient::Client c(s.url());
    c.authorization = "Operator " + s.operatorKey();
    return c;
}

// A player just signed up on the server at url, a client that carries its token, and the path of
// its document. player.token is empty when the sign-up failed.
struct SignedUpPlayer {
    explicit SignedUpPlayer(const std::string& url)
        : player([&] {
              serverclient::Client c(url);
              return serverclient::SignUp(c);
          }()),
          client(PlayerClient(url, player)), path("GameData/" + player.userId) {}
    serverclient::Player player;
    serverclient::Client client;
    std::string path;
};

// A configuration document the game would load, with this much starting currency.
inline serverclient::Json LoadableConfig(int currency) {
    serverclient::Json config = serverclient::ValidRecord(currency);
    const serverclient::Json settings{{"InterFreq", 3},
                                      {"WithoutEnemiesFreq", 2},
                                      {"UnsecureEvent", 0},
                                      {"EventLevelCap", 0},
                                      {"LengthLevelMultiplier", 1.5},
                                      {"SizeLevelMultiplier", 1.5},
                                      {"TamperGuardEnabled", false},
                                      {"Required_Minimal_Game_Version", 0}};
    for (auto& [k, v] : settings.items())
        config[k] = v;
    return config;
}

// A token key file (mode 0600) in a temp dir of its own, for servers started by hand or sharing one.
struct TokenKeyFile {
    TokenKeyFile() {
        if (std::system(
                ("head -c 48 /dev/urandom | base64 -w0 > " + path + " && chmod 600 " + path).c_str()) != 0)
            throw std::runtime_error("cannot write the key file " + path);
    }
    testfiles::TempDir dir{"token-key"};
    const std::string path = dir.path + "/token.key";
};

} // namespace serverfixture
