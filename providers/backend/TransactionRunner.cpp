/*
 * Runs transaction bodies as numbered attempts and repeats them while their commits come back
 * Aborted, up to a limit. StartAttempt runs the body, Read and Commit go out through the hooks,
 * and the answers return to OnRead and OnCommitted, which continue, retry or call End. Callbacks
 * carry the transaction's id and look it up again, so an answer that arrives after End or Clear
 * finds nothing and is dropped.
 */
#include "providers/backend/TransactionRunner.h"

#include <algorithm>
#include <random>

#include "platform/base/TaskQueue.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "providers/backend/CompletionHolder.h"
#include "providers/backend/TransactionAttempt.h"

namespace engine {

// Attempt n sits at index n - 1. Attempts are held by pointer, so a reference to one stays valid
// when the vector grows.
struct TransactionRunner::State {
    std::function<void(Transaction&)> body;
    std::function<void(BackendResult<bool>)> done;
    std::vector<std::unique_ptr<TransactionAttempt>> attempts; // kept until the end: callbacks may hold them
};

TransactionRunner::TransactionRunner(int maxAttempts, TransactionHooks hooks)
    : maxAttempts_(std::max(1, maxAttempts)), hooks_(std::move(hooks)) {}

TransactionRunner::~TransactionRunner() = default;

// Drops the transactions without calling their done.
void TransactionRunner::Clear() {
    transactions_.clear();
}

void TransactionRunner::Run(std::function<void(Transaction&)> body,
                            std::function<void(BackendResult<bool>)> done, bool startNow) {
    const uint64_t id = nextId_++;
    auto txn = std::make_shared<State>();
    txn->body = std::move(body);
    txn->done = std::move(done);
    transactions_.emplace(id, std::move(txn));
    if (!startNow) {
        hooks_.post([this, id] { StartAttempt(id); });
        return;
    }
    // While this count is above 0, End passes done to hooks_.post instead of calling it inside
    // Run. It is a count and not a flag because a body may itself call Run.
    ++startingInCaller_;
    StartAttempt(id);
    --startingInCaller_;
}

void TransactionRunner::StartAttempt(uint64_t txnId) {
    auto it = transactions_.find(txnId);
    if (it == transactions_.end()) return;
    std::shared_ptr<State> txn = it->second; // alive through the body, even if it ends the transaction
    if (!txn->body) {
        // Attempt 0 marks a transaction that ended before any attempt began.
        End(txnId, 0, BackendResult<bool>::Fail(BackendErrorCode::InvalidArgument, "no transaction body"));
        return;
    }
    txn->attempts.push_back(
        std::make_unique<TransactionAttempt>(*this, txnId, static_cast<int>(txn->attempts.size()) + 1));
    TransactionAttempt& a = *txn->attempts.back();
    a.RunUserCode([&] { txn->body(a); });
}

void TransactionRunner::Read(uint64_t txnId, int attempt, size_t read, const std::string& path) {
    hooks_.read(path, [this, txnId, attempt, read, path](BackendResult<DocumentSnapshot> r, int64_t version) {
        OnRead(txnId, attempt, read, path, std::move(r), version);
    });
}

void TransactionRunner::OnRead(uint64_t txnId, int attempt, size_t read, const std::string& path,
                               BackendResult<DocumentSnapshot> r, int64_t version) {
    auto it = transactions_.find(txnId);
    if (it == transactions_.end()) return;
    std::shared_ptr<State> txn = it->second;
    TransactionAttempt& a = *txn->attempts[static_cast<size_t>(attempt - 1)];
    // The callback is moved out before it runs, because it may call Get and make gets_ reallocate.
    // For a settled attempt, taking it here also releases what it captured.
    auto done = a.TakeGet(read);
    if (a.settled()) return; // committed, failed or retried meanwhile
    const char* outcome = !r.ok() ? BackendErrorName(r.error->code) : r.value.exists ? "ok" : "missing";
    Trace::Event("doc_read", {{"path", path}, {"outcome", outcome}});
    // A missing document is a successful read too, so its version goes into the commit's check. A
    // failed read is not recorded.
    if (r.ok()) a.Remember(path, version);
    a.RunUserCode([&] {
        if (done) done(std::move(r));
    });
}

void TransactionRunner::Commit(uint64_t txnId, TransactionAttempt& attempt) {
    // The reads and writes are moved out, so the attempt has none left afterwards.
    hooks_.commit(attempt.TakeReads(), attempt.TakeWrites(),
                  [this, txnId, n = attempt.attempt()](BackendResult<int64_t> r) {
                      OnCommitted(txnId, n, std::move(r));
                  });
}

void TransactionRunner::OnCommitted(uint64_t txnId, int attempt, BackendResult<int64_t> r) {
    auto it = transactions_.find(txnId);
    if (it == transactions_.end()) return;
    // Only Aborted is retried, and the whole body runs again in a new attempt that starts with no
    // reads or writes. With a limit of 5, Aborted on attempt 5 goes to End.
    if (!r.ok() && r.error->code == BackendErrorCode::Aborted && attempt < maxAttempts_) {
        Trace::Event("transaction_commit", {{"attempt", attempt}, {"outcome", "Aborted"}});
        // A random, growing pause, so two writers that keep colliding drift apart instead of
        // aborting each other every time.
        thread_local std::minstd_rand jitter{std::random_device{}()};
        // The ceiling is 2000 us after attempt 1, 4000 after 2, 32000 after 5 and 50000 from 6 on;
        // the pause is drawn from 0 up to just below it. Capping the shift at 6 keeps a high
        // attempt number from overflowing it.
        const int ceilingUs = std::min(50000, 1000 << std::min(attempt, 6));
        hooks_.retryAfter(std::chrono::microseconds(jitter() % static_cast<unsigned>(ceilingUs)),
                          [this, txnId] { StartAttempt(txnId); });
        return;
    }
    if (!r.ok() && r.error->code == BackendErrorCode::Aborted)
        r.error->message += " (after " + std::to_string(attempt) + " attempts)";
    End(txnId, attempt, r.ok() ? BackendResult<bool>::Ok(true) : BackendResult<bool>::Fail(*r.error));
}

// Finishes a transaction at most once: the entry is erased before done is called, so a second End
// for the same id returns early.
void TransactionRunner::End(uint64_t txnId, int attempt, BackendResult<bool> result) {
    auto it = transactions_.find(txnId);
    if (it == transactions_.end()) return;
    std::shared_ptr<State> txn = std::move(it->second);
    transactions_.erase(it);
    Trace::Event(
        "transaction_commit",
        {{"attempt", attempt}, {"outcome", result.error ? BackendErrorName(result.error->code) : "ok"}});
    if (startingInCaller_ > 0) {
        // The task owns the state, so done and what it captured live until it has run.
        hooks_.post([keep = std::move(txn), result = std::move(result)]() mutable {
            if (keep->done) CompletionHolder::Deliver([&] { keep->done(std::move(result)); });
        });
        return;
    }
    if (txn->done) CompletionHolder::Deliver([&] { txn->done(std::move(result)); });
    // Fail may be called from outside any callback (a routine, say), with the attempt's own
    // member function still on the stack: the state goes later, still on the main thread.
    Engine::Current().mainThread().Post([keep = std::move(txn)] {});
}

} // namespace engine
