/*
 * Records what one run of a transaction body reads and writes, and hands the outcome to the runner
 * once. Set and Update only queue writes; Complete and Fail note a request, which Settle carries
 * out when no user code is running.
 */
#include "providers/backend/TransactionAttempt.h"

#include "platform/base/Log.h"
#include "providers/backend/TransactionRunner.h"

namespace engine {

void TransactionAttempt::Get(const std::string& path,
                             std::function<void(BackendResult<DocumentSnapshot>)> done) {
    if (Ended("Get")) return;
    // The index is the callback's slot, by which TakeGet finds it when the read is answered.
    const size_t index = gets_.size();
    gets_.push_back(std::move(done));
    runner_.Read(txnId_, number_, index, path);
}

void TransactionAttempt::Set(const std::string& path, DocValue fields, bool merge) {
    if (Ended("Set")) return;
    writes_.push_back({merge ? StoreWrite::Kind::Merge : StoreWrite::Kind::Replace, path, std::move(fields)});
}

void TransactionAttempt::Update(const std::string& path, DocValue fields) {
    if (Ended("Update")) return;
    writes_.push_back({StoreWrite::Kind::Update, path, std::move(fields)});
}

void TransactionAttempt::Complete() {
    if (Ended("Complete")) return;
    ask_ = Ask::Complete;
    if (depth_ == 0) Settle();
}

void TransactionAttempt::Fail(BackendError error) {
    if (Ended("Fail")) return;
    ask_ = Ask::Fail;
    failure_ = std::move(error);
    if (depth_ == 0) Settle();
}

void TransactionAttempt::Remember(const std::string& path, int64_t version) {
    // Reading a path at version 3 and later at 5 keeps 3 for the commit's check.
    for (const auto& r : reads_)
        if (r.path == path) return; // the first read is the one the body acted on
    reads_.push_back({path, version});
}

// True from the first Complete or Fail on, even before settling: a Set after Complete in the same
// body is dropped.
bool TransactionAttempt::Ended(const char* what) const {
    if (!settled_ && ask_ == Ask::None) return false;
    Log::Warning(std::string("transaction: ") + what + " after the attempt ended is ignored");
    return true;
}

// An exception beats Fail or Complete. With none of them the attempt stays open for pending reads.
// settled_ is set before the runner is called, so calls made from within find the attempt ended.
void TransactionAttempt::Settle() {
    if (settled_) return;
    if (thrown_) {
        settled_ = true;
        runner_.End(txnId_, number_, BackendResult<bool>::Fail(BackendErrorCode::InvalidArgument, *thrown_));
    } else if (ask_ == Ask::Fail) {
        settled_ = true;
        runner_.End(txnId_, number_, BackendResult<bool>::Fail(failure_));
    } else if (ask_ == Ask::Complete) {
        settled_ = true;
        runner_.Commit(txnId_, *this);
    }
}

} // namespace engine
