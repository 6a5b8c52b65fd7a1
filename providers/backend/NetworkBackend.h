#pragma once
// The backend SDK on the studio's service (docs/server.md): HTTP/1.1 with JSON bodies through
// the engine's web client, so no frame waits on the network and every completion runs on the main
// thread, from the frame loop.
//
// The device's account (user id and secret) is kept in "<data path>/cloud-account.json", mode
// 0600, written once and never replaced: a second process that signs up at the same moment ends
// up with the account that got there first. A damaged account file is moved aside and sign-in
// fails for the life of the backend; only the next launch makes a new account. Requests carry a
// short-lived token fetched with the secret; a new one is fetched when the old one has less than
// a minute left or an answer says it is no longer good. Neither the secret nor a token is ever
// logged or traced.
//
// Transactions read documents with their versions and commit "if every version read is still
// the one read"; a conflict runs the body again (up to maxAttempts, then Aborted), as the
// embedded backend does. Every commit and every event carries an id made here, and a send that
// meets a connection error or loses its answer is sent again with the same id (the service
// applies an id once and answers a repeat as the first time), up to sendAttempts, then
// Unavailable.
//
// Events are kept in "<data path>/cloud-events/" until the service has acknowledged them, so a
// crash or a stretch offline loses none; they are sent one at a time, in the order appended, and
// tried again every eventRetrySeconds while the service cannot be reached.
//
// Main thread only. Dropping the backend drops what is in flight; completions that have not run
// by then never run (a commit that was sent may still have been applied).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"
#include "providers/backend/TransactionRunner.h"

namespace engine {

struct NetworkBackendDef {
    std::string url;              // the service, "http://HOST:PORT" (https too); no path
    std::string dataPath;         // empty: the engine's data path
    int maxAttempts = 5;          // runs of a transaction body before a conflict ends it as Aborted
    int sendAttempts = 4;         // sends of one request through connection errors before Unavailable
    int retryDelayMs = 100;       // the pause before the first resend; doubles with each
    int requestTimeoutMs = 10000; // one send, connection included
    int connectTimeoutMs = 3000;  // of one send
    double eventRetrySeconds = 5; // while events wait for a service that could not be reached
};

class NetworkBackend : public BackendSdk {
public:
    // True when url names a service as the setting takes it: http:// or https://, a host, an
    // optional port, nothing after but an optional "/". Else false with the reason.
    static bool ValidUrl(const std::string& url, std::string* why);

    // Needs a running engine. Reads the kept account and the events still to send (small files);
    // nothing is sent before the first call. An invalid url throws std::invalid_argument.
    explicit NetworkBackend(NetworkBackendDef def);
    ~NetworkBackend() override;
    NetworkBackend(const NetworkBackend&) = delete;
    NetworkBackend& operator=(const NetworkBackend&) = delete;

    // "available" while the service answers its health check, else "unavailable: <why>".
    void CheckDependencies(std::function<void(std::string status)> done) override;

    std::optional<BackendUser> currentUser() const override { return user_; }
    void SignInAnonymously(std::function<void(BackendResult<BackendUser>)> done) override;

    void GetDocument(const std::string& path,
                     std::function<void(BackendResult<DocumentSnapshot>)> done) override;
    void SetDocument(const std::string& path, DocValue fields, bool merge,
                     std::function<void(BackendResult<bool>)> done) override;
    void UpdateDocument(const std::string& path, DocValue fields,
                        std::function<void(BackendResult<bool>)> done) override;
    // The body first runs from the next frame's main-thread tasks. A transaction's reads see the
    // stored documents, not its own queued writes.
    void RunTransaction(std::function<void(Transaction&)> body,
                        std::function<void(BackendResult<bool>)> done) override;

    // With no url: HEAD <service>/health.
    std::shared_ptr<WebRequest> Ping(const std::string& url, int timeoutSeconds) override;

    EventLog* eventLog() override;
    // Until every request sent and every resend due has been answered, and their completions are
    // queued; events that wait for a service out of reach are not waited for.
    void WaitIdle() override;

    const std::string& url() const { return url_; }
    const std::string& dataPath() const { return dataPath_; }
    // Events appended and not yet acknowledged by the service.
    size_t eventsPending() const;

    struct KeptAccount {
        std::string userId, secret, server;
    };
    // The account kept in a data path, read without anything else (operator tools, tests).
    static std::optional<KeptAccount> ReadKeptAccount(const std::string& dataPath);
    static std::string AccountPath(const std::string& dataPath);

private:
    struct Call;
    struct Reply;
    class Events;
    friend class Events;

    using CallId = uint64_t;
    CallId Start(std::string method, std::string path, std::string body, bool auth,
                 std::function<void(const Reply&)> done);
    void Send(CallId id);
    void OnAnswer(CallId id, WebRequest& r);
    void End(CallId id, Reply reply);
    void FetchToken();
    void OnToken(const Reply& reply);
    void After(double seconds, std::function<void()> fn);
    void RunDueTimers(bool all);
    void Post(std::function<void()> fn);
    void ReadDoc(const std::string& path, std::function<void(BackendResult<DocumentSnapshot>, int64_t)> done);
    void Commit(const std::vector<StoreRead>& reads, const std::vector<StoreWrite>& writes,
                std::function<void(BackendResult<int64_t>)> done);
    void FinishSignIn(BackendResult<BackendUser> result, bool kept);
    void Write(StoreWrite::Kind kind, const std::string& path, DocValue fields,
               std::function<void(BackendResult<bool>)> done);
    TransactionHooks TxnHooks();
    void FrameTick();

    NetworkBackendDef def_;
    std::string url_, dataPath_, accountPath_;
    std::optional<BackendUser> user_;
    std::optional<KeptAccount> account_;
    std::string accountLost_; // why this launch must not make a new account
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    uint64_t frameHook_ = 0;

    std::string token_;
    double tokenExpires_ = 0; // steady seconds
    bool tokenPending_ = false;
    std::vector<CallId> waitingForToken_;

    CallId nextCall_ = 1;
    std::map<CallId, std::shared_ptr<Call>> calls_;
    std::multimap<double, std::function<void()>> timers_; // steady seconds

    TransactionRunner transactions_{def_.maxAttempts, TxnHooks()};
    std::unique_ptr<Events> events_;
    bool signingUp_ = false;
    std::vector<std::function<void(BackendResult<BackendUser>)>> signInWaiters_;
    std::vector<std::weak_ptr<WebRequest>> pings_;
};

} // namespace engine
