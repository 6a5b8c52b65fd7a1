#pragma once
// One server on one fresh database of the test program's cluster, shared by a suite's tests.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/PgCluster.h"
#include "tests/support/ServerClient.h"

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

} // namespace serverfixture
