#pragma once
// One run of a transaction body, as both backend providers hand it to the body. User code runs
// through RunUserCode, so Complete and Fail called inside it take effect when it returns, and an
// exception from it can still win over them. Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedStore.h"

namespace engine {

class TransactionRunner;

class TransactionAttempt : public Transaction {
public:
    TransactionAttempt(TransactionRunner& runner, uint64_t txnId, int number)
        : runner_(runner), txnId_(txnId), number_(number) {}

    void Get(const std::string& path, std::function<void(BackendResult<DocumentSnapshot>)> done) override;
    void Set(const std::string& path, DocValue fields, bool merge) override;
    void Update(const std::string& path, DocValue fields) override;
    void Complete() override;
    void Fail(BackendError error) override;
    int attempt() const override { return number_; }

    template <class Fn> void RunUserCode(Fn&& fn) {
        ++depth_;
        try {
            fn();
        } catch (const std::exception& ex) {
            if (!thrown_) thrown_ = ex.what();
        } catch (...) {
            if (!thrown_) thrown_ = "an unknown exception";
        }
        if (--depth_ == 0) Settle();
    }

    bool settled() const { return settled_; }
    std::function<void(BackendResult<DocumentSnapshot>)> TakeGet(size_t i) {
        return std::exchange(gets_[i], nullptr);
    }
    void Remember(const std::string& path, int64_t version);
    std::vector<StoreRead> TakeReads() { return std::move(reads_); }
    std::vector<StoreWrite> TakeWrites() { return std::move(writes_); }

private:
    bool Ended(const char* what) const;
    void Settle();

    enum class Ask { None, Complete, Fail };
    TransactionRunner& runner_;
    uint64_t txnId_;
    int number_;
    int depth_ = 0;
    bool settled_ = false;
    Ask ask_ = Ask::None;
    BackendError failure_;
    std::optional<std::string> thrown_;
    std::vector<std::function<void(BackendResult<DocumentSnapshot>)>> gets_;
    std::vector<StoreRead> reads_;
    std::vector<StoreWrite> writes_;
};

} // namespace engine
