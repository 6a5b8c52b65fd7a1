#pragma once
// The backend SDK on a local store: documents and events in "<data path>/backend.sqlite3", the
// anonymous account in "<data path>/account.json" (mode 0600).
//
// A worker thread the backend owns opens the store and runs every store operation, so a frame never
// waits on the disk; completions are posted to the engine's main-thread queue and run from the frame
// loop. Several processes may share the data path: writes wait for each other and transactions
// retry on conflicting writes.
//
// Transactions read optimistically: Get remembers each document's version and the commit applies
// the writes only if none changed. What this process's last commit of a document left (its last
// merge or update) is kept on the main thread: a transaction's read of it asks the store only
// whether it is still at that version, and reads it whole only if someone wrote it since.
//
// Nothing is held between Get and Complete, so a body that never completes or fails only leaves its
// own transaction open (its completion never runs); every other operation goes on as usual. Such a
// transaction is dropped with the backend.
//
// Every operation completes: one that throws on the worker, or finds the store unopened, fails
// with the reason.
//
// Dropping the backend finishes the work already handed to the worker (queued writes are kept) and
// joins it; completions that have not run by then never run. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sdk/BackendSdk.h"
#include "providers/backend/CompletionHolder.h"
#include "providers/backend/TransactionRunner.h"

namespace engine {

struct EmbeddedBackendDef {
    std::string dataPath;      // empty: the engine's data path
    int busyTimeoutMs = 10000; // how long a write waits for another process's write
    int maxAttempts = 5;       // runs of a transaction body before a conflict ends it as Aborted
    // Documents created when the store opens, where they are missing (a fresh install's defaults).
    std::vector<std::pair<std::string, DocValue>> seedIfMissing;
    // Tests: called on the worker with "open" before the store opens and "job" before each
    // operation; what it throws fails that step as an exception of the store would.
    std::function<void(const char* step)> faultForTests;
};

class EmbeddedBackend : public BackendSdk {
public:
    // Needs a running engine: completions go to its main-thread queue. Reads the kept account now
    // (a small file); the store opens on the worker.
    explicit EmbeddedBackend(EmbeddedBackendDef def = {});
    ~EmbeddedBackend() override;
    EmbeddedBackend(const EmbeddedBackend&) = delete;
    EmbeddedBackend& operator=(const EmbeddedBackend&) = delete;

    void CheckDependencies(std::function<void(std::string status)> done) override;

    // The account is kept twice: in the account file and in the store. Either one restores the
    // other at sign-in. A damaged or unreadable file leaves no current user (and an error in the
    // log); the next sign-in moves a damaged file aside (the first free "account.json.corrupt",
    // ".corrupt.1", ...) and signs in with the store's copy. With no copy either, sign-in fails
    // with the reason and keeps failing for the life of the backend: a new account is made only
    // by the next launch, never silently in place of the lost one.
    std::optional<BackendUser> currentUser() const override { return user_; }
    void SignInAnonymously(std::function<void(BackendResult<BackendUser>)> done) override;

    void GetDocument(const std::string& path,
                     std::function<void(BackendResult<DocumentSnapshot>)> done) override;
    void SetDocument(const std::string& path, DocValue fields, bool merge,
                     std::function<void(BackendResult<bool>)> done) override;
    void UpdateDocument(const std::string& path, DocValue fields,
                        std::function<void(BackendResult<bool>)> done) override;
    // The body first runs inside this call (its completions, and the transaction's, still run from
    // a frame); a retry runs from the frame loop. A transaction's reads see the stored documents,
    // not its own queued writes.
    void RunTransaction(std::function<void(Transaction&)> body,
                        std::function<void(BackendResult<bool>)> done) override;

    // With no url: answered at once, Success (200) while the store is open. The first such call
    // waits for the worker to finish opening the store, if it is still at it.
    // CheckDependencies answers "available", or "unavailable: <why>" / "schema mismatch: <why>"
    // when the store did not open or its last write failed for want of space, permission or health.
    std::shared_ptr<WebRequest> Ping(const std::string& url, int timeoutSeconds) override;

    EventLog* eventLog() override;
    void WaitIdle() override;

    const std::string& dataPath() const { return dataPath_; }
    // The account kept in a data path, read without opening anything else (operator tools).
    static std::optional<BackendUser> ReadKeptAccount(const std::string& dataPath);

private:
    struct Core;
    class Events;

    TransactionHooks TxnHooks();
    // Answers a ping from the store's state; on the main thread, once the store has opened.
    static void AnswerPing(Core& core, WebRequest& request);
    void Write(StoreWrite write, std::function<void(BackendResult<bool>)> done);
    // A write of path is on its way: what is kept of path is no longer the newest, and the
    // generation it returns tells a later keep whether another write was sent after this one.
    uint64_t WriteSent(const std::string& path);
    void Keep(const std::string& path, uint64_t generation, StoredDocument doc);

    EmbeddedBackendDef def_;
    std::string dataPath_, accountPath_;
    std::optional<BackendUser> user_;
    std::unique_ptr<Core> core_;
    std::unique_ptr<Events> events_;
    // Main thread only.
    CompletionHolder completions_; // held while the worker has the operation
    struct KeptDocument {
        uint64_t generation = 0; // of the path's writes sent: bumped by WriteSent
        std::optional<StoredDocument> doc;
    };
    std::unordered_map<std::string, KeptDocument> kept_;
    TransactionRunner transactions_{def_.maxAttempts, TxnHooks()};
};

} // namespace engine
