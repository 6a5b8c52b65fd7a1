#pragma once
// The studio's service for the tests that play against it, started once per test program on
// first use and stopped at its end, behind a relay (TcpProxy) through which the tests make the
// network's faults: replies lost after the work was done, the service gone.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "providers/backend/OperatorStore.h"
#include "tests/support/FakeService.h"
#include "tests/support/TcpProxy.h"

namespace testnet {

class NetworkService {
public:
    // The running service, started on first use; null (and WhyNot) when it cannot start.
    static NetworkService* Shared() {
        static Holder holder;
        if (!holder.tried) {
            holder.tried = true;
            holder.service.reset(new NetworkService());
            ::testing::AddGlobalTestEnvironment(new Stopper(holder));
        }
        return holder.service.get();
    }
    static std::string WhyNot() { return "the service could not start"; }

    std::string url() const { return proxy_->url(); }
    std::unique_ptr<engine::OperatorStore> OperatorStore() const {
        return std::make_unique<engine::RemoteOperatorStore>(fake_->url(), "op-key");
    }
    // The service stops answering (database: it answers, but cannot reach its data).
    void Down(bool database) {
        if (database) {
            fake_->healthStatus = 503;
            fake_->failName = "Unavailable";
            fake_->failWith = 503;
        } else {
            proxy_->SetDown(true);
        }
    }
    void Up(bool database) {
        if (database) {
            fake_->healthStatus = 200;
            fake_->failWith = 0;
        } else {
            proxy_->SetDown(false);
        }
    }
    void LoseNextReplyTo(const std::string& prefix) { proxy_->DropNextReplyTo(prefix); }
    int repliesLost() const { return proxy_->repliesDropped() - lostBefore_; }
    // After each test: everything up again, and the counts start over.
    void Heal() {
        Up(false);
        Up(true);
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
    NetworkService()
        : fake_(std::make_unique<FakeService>()), proxy_(std::make_unique<TcpProxy>(fake_->port())) {}

    std::unique_ptr<FakeService> fake_;
    std::unique_ptr<TcpProxy> proxy_;
    int lostBefore_ = 0;
};

} // namespace testnet
