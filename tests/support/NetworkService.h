#pragma once
// The studio's service for the tests that play against it: pinata-server on a database of its own
// in the test program's cluster (PgCluster::Shared), started on first use and stopped at the
// program's end, behind a relay (TcpProxy) through which the tests make the network's faults:
// replies lost after the work was done, the service gone. A test that stops its database runs off
// the ctest run's shared cluster (tests/CMakeLists.txt).
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/io/WebClient.h"
#include "providers/backend/OperatorStore.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TcpProxy.h"

namespace testnet {

class NetworkService {
public:
    // The running service, started on first use; null (and WhyNot) when it cannot start.
    static NetworkService* Shared() {
        static Holder holder;
        if (!holder.tried) {
            holder.tried = true;
            try {
                holder.service.reset(new NetworkService());
            } catch (const std::exception& ex) {
                WhyNotText() = std::string("the service could not start: ") + ex.what();
            }
            ::testing::AddGlobalTestEnvironment(new Stopper(holder));
        }
        return holder.service.get();
    }
    static std::string WhyNot() { return WhyNotText(); }

    std::string url() const { return proxy_->url(); }
    std::unique_ptr<engine::OperatorStore> OperatorStore() const {
        return std::make_unique<engine::RemoteOperatorStore>(server_->url(), server_->operatorKey());
    }
    // The service stops (database: the service runs, but its database does not).
    void Down(bool database) {
        if (database) {
            if (!databaseDown_) PgCluster::Shared().Stop();
            databaseDown_ = true;
        } else {
            if (!serviceDown_) server_->Stop();
            serviceDown_ = true;
        }
    }
    void Up(bool database) {
        if (database) {
            if (databaseDown_) PgCluster::Shared().Start();
            databaseDown_ = false;
        } else {
            if (serviceDown_) {
                server_->Restart();
                proxy_->Retarget(server_->port());
            }
            serviceDown_ = false;
        }
    }
    const ServerProcess& server() const { return *server_; }
    // Until the service says it reaches its database again (its pool reconnects on its own).
    void WaitHealthy() const {
        engine::WebRequestDef health;
        health.method = "HEAD";
        health.url = server_->url() + "/health";
        health.timeoutMs = 2000;
        for (int i = 0; i < 200; ++i) {
            if (engine::WebClient::Fetch(health)->responseCode() == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void LoseNextReplyTo(const std::string& prefix) { proxy_->DropNextReplyTo(prefix); }
    int repliesLost() const { return proxy_->repliesDropped() - lostBefore_; }
    // After each test: everything up again, and the counts start over.
    void Heal() {
        Up(false);
        Up(true);
        WaitHealthy();
        proxy_->DropNextReplyTo("");
        lostBefore_ = proxy_->repliesDropped();
    }

private:
    struct Holder {
        bool tried = false;
        std::unique_ptr<NetworkService> service;
    };
    struct Stopper : ::testing::Environment {
        explicit Stopper(Holder& h) : holder(h) {}
        void TearDown() override { holder.service.reset(); }
        Holder& holder;
    };
    static std::string& WhyNotText() {
        static std::string why;
        return why;
    }
    // Sign-ups and requests unbounded: every test signs up from the same address.
    NetworkService()
        : server_(std::make_unique<ServerProcess>(ServerProcess::Options{
              {PgCluster::Shared().CreateDatabase()}, {"--rate-limit", "0", "--signup-limit", "0"}, "", ""})),
          proxy_(std::make_unique<TcpProxy>(server_->port())) {}

    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<TcpProxy> proxy_;
    bool serviceDown_ = false, databaseDown_ = false;
    int lostBefore_ = 0;
};

} // namespace testnet
