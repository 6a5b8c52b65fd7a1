#pragma once
// The backend SDK: dependency check, anonymous sign-in with a kept account, and a document
// database with reads, merged writes, field updates and transactions. Every completion runs on the
// main thread, from the frame loop. Implementations: EmbeddedBackend (a local store, the default);
// a network client can stand beside it behind the same interface.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

class WebRequest;

// A loosely typed document value: 64-bit integers, floating point, booleans, texts, arrays and maps.
// Maps keep their field order.
using DocValue = nlohmann::ordered_json;

enum class BackendErrorCode {
    Unavailable,
    NotFound,
    Aborted,
    InvalidArgument,
    PermissionDenied,
    Cancelled,
    Internal
};
const char* BackendErrorName(BackendErrorCode c);

struct BackendError {
    BackendErrorCode code = BackendErrorCode::Internal;
    std::string message;
    // "Unavailable: the store could not be opened", the full text logs show.
    std::string ToString() const;
};

// A value, or the reason there is none; never a failure dressed as success.
template <class T> struct BackendResult {
    std::optional<BackendError> error;
    T value{};
    bool ok() const { return !error.has_value(); }
    static BackendResult Ok(T v) { return BackendResult{std::nullopt, std::move(v)}; }
    static BackendResult Fail(BackendErrorCode c, std::string m) {
        return BackendResult{BackendError{c, std::move(m)}, T{}};
    }
    static BackendResult Fail(BackendError e) { return BackendResult{std::move(e), T{}}; }
};

struct BackendUser {
    std::string userId;
    std::string displayName; // may be empty
};

// A document as read: "collection/document", whether it exists, and its fields in stored order.
struct DocumentSnapshot {
    std::string path;
    bool exists = false;
    DocValue fields = DocValue::object();
    bool Contains(const std::string& key) const { return fields.contains(key); }
    // The field's value; throws std::out_of_range naming the field when the document lacks it.
    const DocValue& Get(const std::string& key) const;
};

// Handed to a transaction body. Reads go through the transaction; writes are queued and applied
// together, atomically, when the body completes. The body may run more than once: on a conflicting
// concurrent write the SDK runs it again with a fresh transaction, so it must not have effects of
// its own until the transaction's completion reports success.
class Transaction {
public:
    virtual ~Transaction() = default;
    // Completion on the main thread. An exception thrown by it fails the transaction with its message.
    virtual void Get(const std::string& path, std::function<void(BackendResult<DocumentSnapshot>)> done) = 0;
    virtual void Set(const std::string& path, DocValue fields, bool merge) = 0;
    // Sets the named fields of an existing document; the commit fails with NotFound if it is missing.
    virtual void Update(const std::string& path, DocValue fields) = 0;
    // Commits the queued writes.
    virtual void Complete() = 0;
    // Ends the transaction without writing; not retried.
    virtual void Fail(BackendError error) = 0;
    // 1 for the first run of the body, 2 for the first retry, ...
    virtual int attempt() const = 0;
};

// A durable log of events sent to outside services (attribution milestones, ...).
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void Append(const std::string& stream, const nlohmann::json& event) = 0;
};

class BackendSdk {
public:
    virtual ~BackendSdk() = default;

    // "available" when the backend can be used, else a name for what is wrong.
    virtual void CheckDependencies(std::function<void(std::string status)> done) = 0;

    // The account kept from an earlier launch, if any.
    virtual std::optional<BackendUser> currentUser() const = 0;
    virtual void SignInAnonymously(std::function<void(BackendResult<BackendUser>)> done) = 0;

    virtual void GetDocument(const std::string& path,
                             std::function<void(BackendResult<DocumentSnapshot>)> done) = 0;
    // merge: fields not given keep their values; a missing document is created.
    virtual void SetDocument(const std::string& path, DocValue fields, bool merge,
                             std::function<void(BackendResult<bool>)> done) = 0;
    virtual void UpdateDocument(const std::string& path, DocValue fields,
                                std::function<void(BackendResult<bool>)> done) = 0;
    virtual void RunTransaction(std::function<void(Transaction&)> body,
                                std::function<void(BackendResult<bool>)> done) = 0;

    // A reachability check: a web HEAD request to url; with no url, the backend answers for itself
    // (a local store is reachable while it is open).
    virtual std::shared_ptr<WebRequest> Ping(const std::string& url, int timeoutSeconds) = 0;

    virtual EventLog* eventLog() = 0;

    // Blocks until the work handed to the backend so far has completed and its completions are
    // queued for the main thread. The headless driver calls it between frames so that a seeded run
    // sees every completion at the same frame each time; the window never waits.
    virtual void WaitIdle() = 0;

    // The running engine's backend.
    static BackendSdk& Current();
};

} // namespace engine
