#pragma once
// The transactions of a backend provider: each body runs, reads with versions, and commits "if
// every version read is still the one read"; a conflict (Aborted) runs the body again after a
// random, growing pause, up to maxAttempts, then ends it as Aborted. How documents are read and
// commits sent, and how the pause is waited out, is the provider's. Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sdk/BackendSdk.h"
#include "providers/backend/EmbeddedStore.h"

namespace engine {

class TransactionAttempt;

struct TransactionHooks {
    // Every answer comes on the main thread, from a task of its own, and is dropped with the backend.
    using ReadDone = std::function<void(BackendResult<DocumentSnapshot>, int64_t version)>;
    using CommitDone = std::function<void(BackendResult<int64_t>)>;
    std::function<void(const std::string& path, ReadDone)> read;
    std::function<void(std::vector<StoreRead>, std::vector<StoreWrite>, CommitDone)> commit;
    // Runs start on the main thread once pause has passed.
    std::function<void(std::chrono::microseconds pause, std::function<void()> start)> retryAfter;
    // A main-thread task, dropped with the backend.
    std::function<void(std::function<void()>)> post;
};

class TransactionRunner {
public:
    TransactionRunner(int maxAttempts, TransactionHooks hooks);
    ~TransactionRunner();
    TransactionRunner(const TransactionRunner&) = delete;
    TransactionRunner& operator=(const TransactionRunner&) = delete;

    // startNow: the body's first run is inside this call, though a transaction it ends on the spot
    // still reports from a task. Else the body first runs from a main-thread task.
    void Run(std::function<void(Transaction&)> body, std::function<void(BackendResult<bool>)> done,
             bool startNow);
    // Drops the open transactions; their completions never run.
    void Clear();

private:
    friend class TransactionAttempt;
    struct State;

    void StartAttempt(uint64_t txnId);
    void Read(uint64_t txnId, int attempt, size_t read, const std::string& path);
    void OnRead(uint64_t txnId, int attempt, size_t read, const std::string& path,
                BackendResult<DocumentSnapshot> result, int64_t version);
    void Commit(uint64_t txnId, TransactionAttempt& attempt);
    void OnCommitted(uint64_t txnId, int attempt, BackendResult<int64_t> result);
    void End(uint64_t txnId, int attempt, BackendResult<bool> result);

    int maxAttempts_;
    TransactionHooks hooks_;
    uint64_t nextId_ = 1;
    int startingInCaller_ = 0;
    std::unordered_map<uint64_t, std::shared_ptr<State>> transactions_; // open until they end
};

} // namespace engine
