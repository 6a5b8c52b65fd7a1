/*
 * Keeps documents, transactions, events and an anonymous account on a remote HTTP service.
 * Requests go through Start, Send, OnAnswer and End, which also handle resending and token
 * renewal, and answers for the app are then posted to the main thread. Calls needing a token wait
 * in a shared list while one token request runs. Delayed work sits in a timer map run by the frame
 * hook or WaitIdle. Events are written to disk before sending and go out one at a time. Sign-in
 * must set the account before anything authenticated can leave.
 */
#include "providers/backend/NetworkBackend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/io/AtomicFile.h"
#include "platform/io/WebClient.h"
#include "platform/io/WebRequest.h"
#include "providers/backend/CompletionHolder.h"
#include "providers/backend/ServiceWire.h"

namespace engine {

namespace {

// Seconds on the steady clock, so timers, token expiry and event retries do not jump when the wall
// clock is set. The value has meaning only within this process and must not be stored.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* Outcome(const std::optional<BackendError>& e) {
    return e ? BackendErrorName(e->code) : "ok";
}

bool RandomBytes(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the
        // loop continues from what it already has. Any other error, or zero bytes, makes the
        // caller fall back.
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// 32 lower-case hex digits: commit and event ids (the service takes 16 to 64 of [A-Za-z0-9_-]).
std::string RandomId() {
    unsigned char bytes[16];
    if (!RandomBytes(bytes, sizeof bytes)) {
        // Unique, though not secret: an id only has to differ from this player's other ids.
        static std::mt19937_64 fallback{std::random_device{}() ^ static_cast<uint64_t>(Now() * 1e9)};
        for (auto& b : bytes)
            b = static_cast<unsigned char>(fallback());
    }
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        // High half of the byte first: 0xa7 gives "a" then "7", so 16 bytes make exactly 32
        // digits.
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 15]);
    }
    return id;
}

// Upper-case digits are rejected too. LinkAccountFile puts the id into a file name, so an id must
// pass this check first; that keeps slashes and dots out of the name.
bool IsUserId(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsSecret(const std::string& s) {
    if (s.size() < 16 || s.size() > 128) return false;
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    return true;
}

// "collection/document" as the URL takes it, or empty when the path is not one.
std::string DocUrlPath(const std::string& path) {
    // Exactly one slash, with something on both sides: "players/7" passes, while "players", "/7",
    // "players/" and "a/b/c" give an empty result. Callers treat empty as a bad path and send
    // nothing.
    const size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() ||
        path.find('/', slash + 1) != std::string::npos)
        return {};
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return {};
    // Each part is encoded by itself, so the slash between them remains a separator in the URL.
    return ServiceWire::EncodePart(path.substr(0, slash)) + "/" +
           ServiceWire::EncodePart(path.substr(slash + 1));
}

BackendError BadPath(const std::string& path) {
    return {BackendErrorCode::InvalidArgument,
            "\"" + path + "\" is not a document path (collection/document, no control characters)"};
}

// ---- the kept account ----

struct AccountFile {
    // The four states lead to different sign-ins: Kept is used, Missing allows a sign-up, Damaged
    // is moved aside, and Unreadable is left alone because a good account may still be in the
    // file.
    enum class State { Kept, Missing, Damaged, Unreadable } state = State::Missing;
    NetworkBackend::KeptAccount account;
    BackendError error;
};

AccountFile ReadAccount(const std::string& path) {
    AccountFile a;
    std::string text, error;
    switch (AtomicFile::Read(path, text, &error, 64 * 1024)) {
    case AtomicFile::ReadStatus::Missing:
        return a;
    case AtomicFile::ReadStatus::Failed: {
        // access is asked only to tell a permission problem from other failures; errno is looked
        // at only when access itself has just failed, so it belongs to that call.
        const bool denied = ::access(path.c_str(), R_OK) != 0 && errno == EACCES;
        a.state = AccountFile::State::Unreadable;
        a.error = {denied ? BackendErrorCode::PermissionDenied : BackendErrorCode::Unavailable,
                   "the kept account cannot be read: " + error};
        return a;
    }
    case AtomicFile::ReadStatus::Ok:
        break;
    }
    std::string why;
    try {
        const auto j = nlohmann::json::parse(text);
        // A missing key yields the null default, which is not a string, so absent and wrongly
        // typed values take the same path to Damaged. Text that is not JSON throws and is caught
        // below.
        if (j.is_object() && j.value("userId", nlohmann::json()).is_string() &&
            j.value("secret", nlohmann::json()).is_string()) {
            a.account.userId = j["userId"].get<std::string>();
            a.account.secret = j["secret"].get<std::string>();
            // The server is optional and serves messages only; a file without it still counts as
            // Kept.
            a.account.server = j.value("server", nlohmann::json()).is_string()
                                   ? j["server"].get<std::string>()
                                   : std::string();
            if (IsUserId(a.account.userId) && IsSecret(a.account.secret)) {
                a.state = AccountFile::State::Kept;
                return a;
            }
        }
        why = "no user id of 32 hexadecimal digits and secret in it";
    } catch (const nlohmann::json::exception& ex) {
        why = ex.what();
    }
    // The fields may have been filled before the id or secret failed its check, so they are
    // cleared and no half-valid account leaves this function.
    a.account = {};
    a.state = AccountFile::State::Damaged;
    a.error = {BackendErrorCode::Internal, "the kept account " + path + " is damaged (" + why + ")"};
    return a;
}

enum class Linked { Yes, Taken, Failed };

// Puts a complete account file in place without ever replacing one: written whole under a name
// of its own, then linked to the real name.
Linked LinkAccountFile(const std::string& dataPath, const std::string& accountPath,
                       const NetworkBackend::KeptAccount& account, std::string* error) {
    if (!AtomicFile::CreateDirectories(dataPath, 0700, error)) return Linked::Failed;
    // The user id in the pending name keeps two processes that signed up at the same moment from
    // writing over each other's pending file.
    const std::string pending = accountPath + ".new." + account.userId;
    const std::string text =
        nlohmann::json{{"userId", account.userId}, {"secret", account.secret}, {"server", account.server}}
            .dump() +
        "\n";
    if (!AtomicFile::Write(pending, text, error, 0600)) return Linked::Failed;
    // link fails with EEXIST when the real name exists, where a rename would silently replace the
    // other process's account. That makes creation a single atomic decision between processes.
    const bool linked = ::link(pending.c_str(), accountPath.c_str()) == 0;
    // Saved at once, because the unlink, open and fsync that follow may change errno.
    const int err = errno;
    ::unlink(pending.c_str());
    // Syncing the directory makes the new name itself last through a power loss; failing to open
    // it is not treated as an error.
    if (const int fd = ::open(dataPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (linked) return Linked::Yes;
    if (err == EEXIST) return Linked::Taken;
    *error = "cannot link " + accountPath + ": " + std::strerror(err);
    return Linked::Failed;
}

} // namespace

// ---- calls ----

struct NetworkBackend::Reply {
    // Set for every failure, whether it came from the network, the HTTP status or an unreadable
    // body. The status remains 0 when no answer arrived or the call ended before being sent.
    std::optional<BackendError> error;
    int status = 0;
    DocValue body; // the answer's JSON, in its order
    bool ok() const { return !error; }
};

// One request to the service, sent again (the same bytes, so the same commit or event id) after a
// connection error, and once with a new token after a 401.
struct NetworkBackend::Call {
    std::string method, path, body;
    bool auth = false;
    // Counts answers that were lost or busy, not requests started; a renewal after a 401 does not
    // add to it.
    int sends = 0;
    bool renewed = false;
    std::function<void(const Reply&)> done;
    // Null while the call waits for a token or for its resend timer. WaitIdle relies on this to
    // see which calls are really on the network.
    std::shared_ptr<WebRequest> request;
};

// Registers a call and sends it, parks it until a token arrives, or ends it at once when no user
// is signed in. In that last case done runs before Start returns, so callers must be ready for it;
// those that answer the app go through Post.
NetworkBackend::CallId NetworkBackend::Start(std::string method, std::string path, std::string body,
                                             bool auth, std::function<void(const Reply&)> done) {
    const CallId id = nextCall_++;
    auto call = std::make_shared<Call>();
    call->method = std::move(method);
    call->path = std::move(path);
    call->body = std::move(body);
    call->auth = auth;
    call->done = std::move(done);
    calls_.emplace(id, std::move(call));
    if (!auth) {
        Send(id);
    } else if (!account_) {
        Reply r;
        r.error = BackendError{BackendErrorCode::PermissionDenied, "no user is signed in"};
        End(id, std::move(r));
    } else if (!token_.empty() && Now() < tokenExpires_) {
        Send(id);
    } else {
        // The call is queued before the token is requested, so that OnToken finds it in the list.
        // Further calls made meanwhile join the same list, and FetchToken ignores the repeated
        // request.
        waitingForToken_.push_back(id);
        FetchToken();
    }
    return id;
}

void NetworkBackend::Send(CallId id) {
    auto it = calls_.find(id);
    // A resend timer can fire for a call that has already ended; the id is then unknown and
    // nothing is sent.
    if (it == calls_.end()) return;
    Call& c = *it->second;
    WebRequestDef def;
    def.method = c.method;
    def.url = url_ + c.path;
    def.timeoutMs = def_.requestTimeoutMs;
    def.connectTimeoutMs = def_.connectTimeoutMs;
    def.headers.emplace_back("Accept", "application/json");
    // The header is built on every send, so a call sent again after a renewal carries the new
    // token and not the one it first went out with.
    if (c.auth) def.headers.emplace_back("Authorization", "Bearer " + token_);
    if (c.method != "GET" && c.method != "HEAD") def.JsonBody(c.body);
    c.request = Engine::Current().web().Send(std::move(def));
    // The callback holds the shared alive flag and the call's id, not the call. After the
    // destructor has cleared the flag, a late answer returns without touching this object.
    c.request->OnDone([this, alive = alive_, id](WebRequest& r) {
        if (*alive) OnAnswer(id, r);
    });
}

void NetworkBackend::OnAnswer(CallId id, WebRequest& r) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    // Local copies of the call and its request keep both alive to the end of this function, even
    // though End erases the call and this code runs inside the request's own callback.
    std::shared_ptr<Call> call = it->second;
    Call& c = *call;
    std::shared_ptr<WebRequest> keep = std::move(c.request);
    const int status = r.responseCode();
    // A processing error with status 0 means no usable response came at all, so it is handled like
    // a broken connection and sent again.
    const bool lost = r.result() == WebResult::ConnectionError ||
                      (r.result() == WebResult::DataProcessingError && status == 0);
    if (lost || status == 429) {
        // The request may have been applied and only its answer lost: the same bytes again carry
        // the same id, which the service applies once.
        if (++c.sends < def_.sendAttempts) {
            // The delay doubles with each loss and stops growing at 64 times the base. With
            // retryDelayMs 500 the waits are 0.5, 1, 2 seconds and so on, up to 32.
            double delay = def_.retryDelayMs / 1000.0 * (1 << std::min(c.sends - 1, 6));
            if (status == 429) {
                const std::string after = r.responseHeader("Retry-After");
                // Only a header of plain digits is used; the date form is ignored. It can lengthen
                // the wait to 2 seconds at most: a delay of 0.5 with "30" becomes 2, while a delay
                // already at 4 stays 4.
                if (!after.empty() && std::all_of(after.begin(), after.end(), ::isdigit))
                    delay = std::max(delay, std::min(2.0, std::stod(after)));
            }
            After(delay, [this, id] { Send(id); });
            return;
        }
        Reply reply;
        reply.status = status;
        reply.error =
            BackendError{BackendErrorCode::Unavailable,
                         status == 429 ? "the service at " + url_ + " is busy (HTTP status 429)"
                                       : "the service at " + url_ + " cannot be reached (" + r.error() + ")"};
        End(id, std::move(reply));
        return;
    }
    // Renewal happens once per call. A second 401 falls through and ends as PermissionDenied, so a
    // service that rejects every token cannot keep a call going round. The token request has auth
    // false and never enters here.
    if (status == 401 && c.auth && !c.renewed) {
        // The token ran out or the service's key changed: once more with a new one.
        c.renewed = true;
        token_.clear();
        tokenExpires_ = 0;
        waitingForToken_.push_back(id);
        FetchToken();
        return;
    }
    Reply reply;
    reply.status = status;
    // Parsing without exceptions gives a discarded value for bad JSON, which the success branch
    // turns into Internal. An empty body is not parsed and leaves the reply's body null, without
    // an error.
    if (!r.responseBody().empty()) reply.body = DocValue::parse(r.responseBody(), nullptr, false);
    if (r.result() == WebResult::Success) {
        if (reply.body.is_discarded() || (!r.responseBody().empty() && !reply.body.is_object()))
            reply.error = BackendError{BackendErrorCode::Internal,
                                       "the service's answer to " + c.method + " " + c.path + " is not JSON"};
    } else if (r.result() == WebResult::DataProcessingError) {
        reply.error =
            BackendError{BackendErrorCode::Internal, "the service's answer cannot be read: " + r.error()};
    } else {
        // The status gives a first guess, and a known error name in the body overrides it, since
        // several errors can share one status. A body that is not an object leaves the guess and
        // the plain "HTTP status" text in place.
        BackendErrorCode code = ServiceWire::CodeOfStatus(status);
        std::string message = "HTTP status " + std::to_string(status);
        if (reply.body.is_object()) {
            if (auto name = reply.body.find("error"); name != reply.body.end() && name->is_string())
                if (auto known = ServiceWire::CodeOfName(name->get<std::string>())) code = *known;
            if (auto m = reply.body.find("message"); m != reply.body.end() && m->is_string() && !m->empty())
                message = m->get<std::string>();
        }
        // Comes after the name lookup so that a 401 is PermissionDenied whatever the body says.
        // Events count on this code to keep an event for later.
        if (status == 401) code = BackendErrorCode::PermissionDenied;
        reply.error = BackendError{code, message};
    }
    End(id, std::move(reply));
}

// The call is taken out of the map before done runs, so done may start other calls, and a late
// answer or timer for this id finds nothing. That is what makes done run at most once.
void NetworkBackend::End(CallId id, Reply reply) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    std::shared_ptr<Call> call = std::move(it->second);
    calls_.erase(it);
    if (call->done) call->done(reply);
}

void NetworkBackend::FetchToken() {
    // One token request serves all waiting calls. The request itself is started with auth false;
    // otherwise it would wait in the very list it is meant to release.
    if (tokenPending_) return;
    tokenPending_ = true;
    const nlohmann::json body = {{"userId", account_->userId}, {"secret", account_->secret}};
    Start("POST", "/v1/token", body.dump(), false, [this](const Reply& r) { OnToken(r); });
}

void NetworkBackend::OnToken(const Reply& r) {
    // Cleared first, because a call that fails below may have its callback start a new one, which
    // must be able to ask for a token again.
    tokenPending_ = false;
    std::optional<BackendError> failed = r.error;
    if (!failed) {
        const auto token = r.body.find("token");
        const auto expires = r.body.find("expiresIn");
        if (token == r.body.end() || !token->is_string() || token->get<std::string>().empty() ||
            expires == r.body.end() || !expires->is_number() || expires->get<double>() <= 0) {
            failed = BackendError{BackendErrorCode::Internal, "the service's token answer has no token"};
        } else {
            token_ = token->get<std::string>();
            // A new token once this one has less than a minute left (half its life, if shorter).
            const double life = expires->get<double>();
            // A token given for 3600 seconds is used for 3540; one given for 90 seconds is used
            // for 45, since half its life is less than a minute. The result therefore always lies
            // in the future.
            tokenExpires_ = Now() + life - std::min(60.0, life / 2);
        }
    } else if (r.status == 401) {
        failed =
            BackendError{BackendErrorCode::PermissionDenied,
                         "the service at " + url_ + " does not know the account kept in " + accountPath_ +
                             (account_ && !account_->server.empty() ? " (made at " + account_->server + ")"
                                                                    : std::string())};
    }
    // The list is emptied before any call is resumed. Callbacks run by End can add new waiters,
    // which would otherwise disturb this loop or be lost.
    std::vector<CallId> waiting = std::move(waitingForToken_);
    waitingForToken_.clear();
    for (CallId id : waiting) {
        if (!failed) {
            Send(id);
        } else {
            Reply reply;
            reply.status = r.status;
            reply.error = failed;
            End(id, std::move(reply));
        }
    }
}

void NetworkBackend::After(double seconds, std::function<void()> fn) {
    // Timers are ordered by due time, so the first entry is the next one due. They run only when a
    // frame ticks or WaitIdle is looping, not by themselves.
    timers_.emplace(Now() + seconds, std::move(fn));
}

void NetworkBackend::RunDueTimers(bool wait) {
    if (timers_.empty()) return;
    if (wait) {
        // Sleeps the calling thread until the earliest timer only; later ones are left for another
        // round.
        const double until = timers_.begin()->first - Now();
        if (until > 0) std::this_thread::sleep_for(std::chrono::duration<double>(until));
    }
    const double now = Now();
    // Due functions are taken out first and run afterwards, because a function may add timers.
    // Those wait for the next call even when already due, so a zero delay cannot trap this loop.
    std::vector<std::function<void()>> due;
    while (!timers_.empty() && timers_.begin()->first <= now) {
        due.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
    }
    for (auto& fn : due)
        fn();
}

// Defers a function to the main thread, so app callbacks never run inside the call that asked for
// them. If the backend is destroyed before its turn, the function is dropped, and the callback it
// carries is not run.
void NetworkBackend::Post(std::function<void()> fn) {
    Engine::Current().mainThread().Post([alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

// ---- events ----

class NetworkBackend::Events : public EventLog {
public:
    // Loading only fills the queue. Events left from an earlier launch are sent by a later tick or
    // sign-in, once there is an account.
    Events(NetworkBackend& backend, std::string dir) : b_(backend), dir_(std::move(dir)) { Load(); }

    void Append(const std::string& stream, const nlohmann::json& event) override {
        Pending p;
        // The id is chosen here and stored with the event, not made per send. A retry, even in a
        // later launch, therefore repeats the id instead of looking like a new event.
        p.eventId = RandomId();
        p.stream = stream;
        p.event = event;
        // The name orders the files as they were appended, across launches.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        char name[64];
        // Fixed widths make name order equal to time order: 1700000000000 ms as the eighth event
        // gives "1700000000000-000007-" and the id. The counter separates events of the same
        // millisecond and restarts at each launch.
        std::snprintf(name, sizeof name, "%013lld-%06u-", static_cast<long long>(ms), seq_++ % 1000000u);
        p.file = dir_ + "/" + name + p.eventId + ".json";
        std::string error;
        if (!AtomicFile::CreateDirectories(dir_, 0700, &error) ||
            !AtomicFile::Write(p.file, Text(p), &error)) {
            Log::Error("backend: an event for " + stream +
                       " is kept in memory only until it is sent: " + error);
            // An empty file name marks an event that lives in memory only, so Sent knows there is
            // nothing to unlink or rename. It is lost if the process ends before it is sent.
            p.file.clear();
        }
        queue_.push_back(std::move(p));
        Pump();
    }

    size_t pending() const { return queue_.size(); }

    // Sends the oldest event, unless one is on its way or the service was out of reach lately.
    void Pump(bool retryNow = false) {
        // Without an account the event simply stays queued; a successful sign-in pumps again. One
        // request at a time keeps the events in order, as the next leaves only after the first has
        // been settled.
        if (sending_ || queue_.empty() || !b_.account_) return;
        if (!retryNow && Now() < retryAt_) return;
        sending_ = true;
        const Pending& p = queue_.front();
        const nlohmann::json body = {{"eventId", p.eventId}, {"stream", p.stream}, {"event", p.event}};
        b_.Start("POST", "/v1/events", body.dump(), true,
                 [this, id = p.eventId](const Reply& r) { Sent(id, r); });
    }

    void Tick() {
        if (!queue_.empty() && !sending_ && Now() >= retryAt_) Pump();
    }

private:
    struct Pending {
        std::string file, eventId, stream;
        nlohmann::json event;
    };

    static std::string Text(const Pending& p) {
        return nlohmann::json{{"eventId", p.eventId}, {"stream", p.stream}, {"event", p.event}}.dump() + "\n";
    }

    void Sent(const std::string& eventId, const Reply& r) {
        sending_ = false;
        if (queue_.empty() || queue_.front().eventId != eventId) return;
        // Copied, because popping the queue destroys the original while its file name and stream
        // are still needed below.
        Pending p = queue_.front();
        // These failures may pass, for example after the next sign-in. The event stays at the
        // front and holds back those behind it, which preserves the order. Any other error is
        // final for this event alone.
        const bool later = r.error && (r.error->code == BackendErrorCode::Unavailable ||
                                       r.error->code == BackendErrorCode::PermissionDenied ||
                                       r.error->code == BackendErrorCode::Internal);
        if (later) {
            // Kept on disk; tried again after a while (and at the next launch).
            retryAt_ = Now() + b_.def_.eventRetrySeconds;
            Trace::Event("event_sent", {{"stream", p.stream}, {"outcome", BackendErrorName(r.error->code)}});
            return;
        }
        queue_.pop_front();
        // Clears an earlier back-off, so the Pump at the end can send the next event right away.
        retryAt_ = 0;
        if (!r.error) {
            if (!p.file.empty()) ::unlink(p.file.c_str());
            Trace::Event("event_sent", {{"stream", p.stream}, {"outcome", "ok"}});
        } else {
            // The service will never take it: set aside, not lost, and the rest go on.
            std::string error;
            // The name then ends in ".json.refused", whose extension is ".refused", so Load does
            // not queue the event again at the next launch.
            if (!p.file.empty() && ::rename(p.file.c_str(), (p.file + ".refused").c_str()) != 0)
                error = std::strerror(errno);
            Log::Error("backend: the service refused an event for " + p.stream + " (" + r.error->ToString() +
                       "); it is kept in " + (p.file.empty() ? std::string("no file") : p.file + ".refused") +
                       (error.empty() ? "" : " (" + error + ")"));
            Trace::Event("event_sent", {{"stream", p.stream}, {"outcome", BackendErrorName(r.error->code)}});
        }
        Pump();
    }

    void Load() {
        std::error_code ec;
        // No directory yet means that no event was ever kept; Append creates it when first needed.
        if (!std::filesystem::is_directory(dir_, ec)) return;
        AtomicFile::RemoveStaleTemps(dir_);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
            if (entry.path().extension() == ".json") files.push_back(entry.path().string());
        // Directory order is arbitrary; sorting the names restores the order in which the events
        // were appended.
        std::sort(files.begin(), files.end());
        for (const std::string& f : files) {
            std::string text, error;
            // A file that cannot be read is skipped but stays where it is, so a later launch can
            // try it again. Only one that was read and found malformed is moved aside.
            if (AtomicFile::Read(f, text, &error, 256 * 1024) != AtomicFile::ReadStatus::Ok) continue;
            const auto j = nlohmann::json::parse(text, nullptr, false);
            if (!j.is_object() || !j.value("eventId", nlohmann::json()).is_string() ||
                !j.value("stream", nlohmann::json()).is_string() || !j.contains("event")) {
                const std::string aside = AtomicFile::MoveAside(f, &error);
                Log::Error("backend: the kept event " + f + " is damaged; moved to " + aside);
                continue;
            }
            queue_.push_back(
                {f, j["eventId"].get<std::string>(), j["stream"].get<std::string>(), j["event"]});
        }
    }

    NetworkBackend& b_;
    std::string dir_;
    // The front is the event being sent or next to be sent. Append adds at the back and only Sent
    // removes, so the front does not change while a request is out.
    std::deque<Pending> queue_;
    bool sending_ = false;
    // Compared with Now(), so 0 means there is no wait.
    double retryAt_ = 0;
    unsigned seq_ = 0;
};

// ---- the backend ----

bool NetworkBackend::ValidUrl(const std::string& url, std::string* why) {
    auto fail = [&](const std::string& w) {
        if (why) *why = w;
        return false;
    };
    std::string rest;
    if (url.rfind("http://", 0) == 0)
        rest = url.substr(7);
    else if (url.rfind("https://", 0) == 0)
        rest = url.substr(8);
    else
        return fail("\"" + url + "\" is not an http:// or https:// address");
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty()) return fail("\"" + url + "\" names no host");
    if (rest.find_first_of("/?#@") != std::string::npos)
        return fail("\"" + url + "\": give the service's address only, http://HOST:PORT, no path");
    std::string host = rest, port;
    if (rest.front() == '[') { // [v6 address]
        // The colons inside the brackets belong to the address, so the port is looked for only
        // after them: "[::1]:8080" gives host "[::1]" and port "8080".
        const size_t close = rest.find(']');
        if (close == std::string::npos) return fail("\"" + url + "\" has an unclosed [");
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return fail("\"" + url + "\" has something after the host");
            port = rest.substr(close + 2);
        }
    } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    for (unsigned char c : host)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':'))
            return fail("\"" + url + "\": a host name has only letters, digits, dots and hyphens (no path)");
    if (host.empty() || host == "[]") return fail("\"" + url + "\" names no host");
    if (rest.find(':') != std::string::npos && rest.front() != '[' && port.empty())
        return fail("\"" + url + "\" has an empty port");
    if (!port.empty()) {
        // The length and digit tests come first so that stoi can neither throw nor overflow;
        // "99999" gets as far as the range test and fails there.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoi(port) < 1 ||
            std::stoi(port) > 65535)
            return fail("\"" + url + "\": the port must be a number from 1 to 65535");
    }
    return true;
}

std::string NetworkBackend::AccountPath(const std::string& dataPath) {
    return dataPath + "/cloud-account.json";
}

std::optional<NetworkBackend::KeptAccount> NetworkBackend::ReadKeptAccount(const std::string& dataPath) {
    AccountFile a = ReadAccount(AccountPath(dataPath));
    if (a.state != AccountFile::State::Kept) return std::nullopt;
    return a.account;
}

NetworkBackend::NetworkBackend(NetworkBackendDef def) : def_(std::move(def)) {
    std::string why;
    if (!ValidUrl(def_.url, &why)) throw std::invalid_argument("the service's address: " + why);
    // url_ carries no trailing slash, because request paths begin with one.
    url_ = def_.url;
    if (url_.back() == '/') url_.pop_back();
    dataPath_ = def_.dataPath.empty() ? Engine::Current().dataPath() : def_.dataPath;
    accountPath_ = AccountPath(dataPath_);
    // At least one attempt: with sendAttempts 1 the first loss already ends the call, and nothing
    // is sent again.
    def_.maxAttempts = std::max(1, def_.maxAttempts);
    def_.sendAttempts = std::max(1, def_.sendAttempts);

    // A kept account signs the user in without any network, so the backend has a user even when
    // the service is out of reach. A damaged or unreadable file does not stop construction;
    // SignInAnonymously deals with it.
    const AccountFile a = ReadAccount(accountPath_);
    if (a.state == AccountFile::State::Kept) {
        account_ = a.account;
        user_ = BackendUser{a.account.userId, ""};
    }
    if (a.state == AccountFile::State::Damaged || a.state == AccountFile::State::Unreadable)
        Log::Error("backend: " + a.error.message + "; no user is signed in");
    events_ = std::make_unique<Events>(*this, dataPath_ + "/cloud-events");
    // Registered last, since the hook uses the event queue and must not run before it exists.
    frameHook_ = Engine::Current().AddFrameHook([this](double) { FrameTick(); });
}

NetworkBackend::~NetworkBackend() {
    *alive_ = false;
    // The engine may already be gone at shutdown, and its hooks with it.
    if (Engine::HasCurrent()) Engine::Current().RemoveFrameHook(frameHook_);
    calls_.clear(); // drops the requests in flight
    timers_.clear();
    transactions_.Clear();
}

void NetworkBackend::FrameTick() {
    RunDueTimers(false);
    events_->Tick();
}

size_t NetworkBackend::eventsPending() const {
    return events_->pending();
}

// Blocks until no request is in flight and no timer is left. Events held back after a failure have
// no timer, so they can still be pending on return; eventsPending tells.
void NetworkBackend::WaitIdle() {
    WebClient& web = Engine::Current().web();
    for (;;) {
        RunDueTimers(false);
        std::vector<std::shared_ptr<WebRequest>> inFlight;
        // Calls parked for a token or a resend have no request and are skipped. The token request
        // or the timer they depend on keeps the loop going in their place.
        for (auto& [id, c] : calls_)
            if (c->request && !c->request->done()) inFlight.push_back(c->request);
        for (auto it = pings_.begin(); it != pings_.end();) {
            // Pings are held weakly: one the caller has dropped is removed here, as is one that
            // has finished.
            auto p = it->lock();
            if (!p || p->done()) {
                it = pings_.erase(it);
                continue;
            }
            inFlight.push_back(std::move(p));
            ++it;
        }
        if (!inFlight.empty()) {
            web.Wait(inFlight);
            // An answer may have started more work, such as the next event or the call that waited
            // for a token, so everything is collected anew.
            continue;
        }
        if (timers_.empty()) break;
        RunDueTimers(true);
    }
}

void NetworkBackend::CheckDependencies(std::function<void(std::string)> done) {
    // What this device needs of its own: the service being out of reach is the pings' business.
    std::string status = "available";
    const AccountFile a = ReadAccount(accountPath_);
    std::string error;
    // A damaged file matters only without a signed-in user; a running session goes on with the
    // account it holds in memory.
    if (a.state == AccountFile::State::Unreadable || (a.state == AccountFile::State::Damaged && !user_))
        status = "unavailable: " + a.error.message;
    else if (!accountLost_.empty())
        status = "unavailable: " + accountLost_;
    else if (!AtomicFile::CreateDirectories(dataPath_, 0700, &error) ||
             ::access(dataPath_.c_str(), W_OK) != 0)
        status = "unavailable: the data path " + dataPath_ + " cannot be written" +
                 (error.empty() ? "" : " (" + error + ")");
    Post([done = std::move(done), status] {
        if (done) CompletionHolder::Deliver([&] { done(status); });
    });
}

void NetworkBackend::FinishSignIn(BackendResult<BackendUser> r, bool kept) {
    // The waiters are taken over before posting, so a sign-in requested before the posted part
    // runs gets its own round and is not answered with this result.
    std::vector<std::function<void(BackendResult<BackendUser>)>> waiters = std::move(signInWaiters_);
    signInWaiters_.clear();
    Post([this, r, kept, waiters = std::move(waiters)] {
        if (r.ok()) {
            user_ = r.value;
        } else {
            Log::Error("backend: sign-in failed: " + r.error->ToString());
        }
        Trace::Event("sign_in", {{"user", r.ok() ? r.value.userId : ""},
                                 {"kept", kept},
                                 {"restored", false},
                                 {"outcome", Outcome(r.error)}});
        for (auto& fn : waiters)
            if (fn) CompletionHolder::Deliver([&] { fn(r); });
    });
    // The account may have just become usable, so the retry wait is skipped. Callers must set
    // account_ before reporting success here, or Pump would do nothing.
    if (r.ok()) events_->Pump(true);
}

void NetworkBackend::SignInAnonymously(std::function<void(BackendResult<BackendUser>)> done) {
    using R = BackendResult<BackendUser>;
    // Joined before the check below, so that several sign-ins during one sign-up share its outcome
    // instead of each making an account.
    signInWaiters_.push_back(std::move(done));
    if (signingUp_) return;
    AccountFile a = ReadAccount(accountPath_);
    switch (a.state) {
    case AccountFile::State::Kept:
        // The file may now hold a different account from the one in memory. The old token was
        // issued for the previous one and must go with it.
        if (!account_ || account_->userId != a.account.userId || account_->secret != a.account.secret) {
            account_ = a.account;
            token_.clear();
            tokenExpires_ = 0;
        }
        FinishSignIn(R::Ok({a.account.userId, ""}), true);
        return;
    case AccountFile::State::Unreadable:
        // No sign-up here: the account may still be in the file, and a new one would cut the
        // player off from it.
        FinishSignIn(R::Fail(a.error), false);
        return;
    case AccountFile::State::Damaged: {
        std::string error;
        const std::string aside = AtomicFile::MoveAside(accountPath_, &error);
        if (aside.empty()) {
            FinishSignIn(
                R::Fail(a.error.code, a.error.message + "; it cannot be moved aside (" + error + ")"), false);
            return;
        }
        // Starting over here would leave the player's record unreachable without a word.
        accountLost_ =
            a.error.message + "; it was moved to " + aside +
            ", and the service cannot hand the account out again; the next launch makes a new account";
        FinishSignIn(R::Fail(BackendErrorCode::Internal, accountLost_), false);
        return;
    }
    case AccountFile::State::Missing:
        break;
    }
    // After a damaged file was moved aside the path looks Missing, and a second attempt would sign
    // up silently. The remembered loss blocks that for the life of this object; the next launch
    // starts without it.
    if (!accountLost_.empty()) {
        FinishSignIn(R::Fail(BackendErrorCode::Internal, accountLost_), false);
        return;
    }
    signingUp_ = true;
    Start("POST", "/v1/signup", "{}", false, [this](const Reply& r) {
        // Lowered on every outcome before the result is reported, so a failed sign-up can be tried
        // again.
        signingUp_ = false;
        if (!r.ok()) {
            FinishSignIn(R::Fail(*r.error), false);
            return;
        }
        KeptAccount made;
        made.userId =
            r.body.value("userId", DocValue()).is_string() ? r.body["userId"].get<std::string>() : "";
        made.secret =
            r.body.value("secret", DocValue()).is_string() ? r.body["secret"].get<std::string>() : "";
        made.server = url_;
        if (!IsUserId(made.userId) || !IsSecret(made.secret)) {
            FinishSignIn(R::Fail(BackendErrorCode::Internal, "the service's sign-up answer has no account"),
                         false);
            return;
        }
        std::string error;
        // The account is used only once it is on disk. If it cannot be stored, sign-in fails,
        // rather than letting the player build a record that the next launch could not reach.
        switch (LinkAccountFile(dataPath_, accountPath_, made, &error)) {
        case Linked::Yes:
            account_ = made;
            token_.clear();
            tokenExpires_ = 0;
            FinishSignIn(R::Ok({made.userId, ""}), false);
            return;
        case Linked::Taken: {
            // Another process of this device signed up first: its account is the device's.
            const AccountFile other = ReadAccount(accountPath_);
            if (other.state == AccountFile::State::Kept) {
                account_ = other.account;
                token_.clear();
                tokenExpires_ = 0;
                FinishSignIn(R::Ok({other.account.userId, ""}), true);
            } else {
                // Missing here means the file was there when linking failed and gone when read.
                // That may pass, so it is Unavailable; other states report their own error.
                FinishSignIn(R::Fail(other.state == AccountFile::State::Missing
                                         ? BackendError{BackendErrorCode::Unavailable,
                                                        "the account file keeps changing"}
                                         : other.error),
                             false);
            }
            return;
        }
        case Linked::Failed:
            FinishSignIn(R::Fail(BackendErrorCode::Unavailable, "the account cannot be kept: " + error),
                         false);
            return;
        }
    });
}

// Fetches a document and its version. done is called directly, even before this returns for a bad
// path, so both callers post the result themselves. The version is 0 on failure.
void NetworkBackend::ReadDoc(const std::string& path,
                             std::function<void(BackendResult<DocumentSnapshot>, int64_t)> done) {
    const std::string at = DocUrlPath(path);
    if (at.empty()) {
        done(BackendResult<DocumentSnapshot>::Fail(BadPath(path)), 0);
        return;
    }
    Start("GET", "/v1/doc/" + at, "", true, [path, done = std::move(done)](const Reply& r) {
        if (!r.ok()) {
            done(BackendResult<DocumentSnapshot>::Fail(*r.error), 0);
            return;
        }
        const auto exists = r.body.find("exists");
        const auto fields = r.body.find("fields");
        const auto version = r.body.find("version");
        // All three members are required even for a missing document, which is a success with
        // exists false rather than a NotFound error.
        if (exists == r.body.end() || !exists->is_boolean() || fields == r.body.end() ||
            !fields->is_object() || version == r.body.end() || !version->is_number_integer()) {
            done(BackendResult<DocumentSnapshot>::Fail(
                     BackendErrorCode::Internal, "the service's answer for " + path + " is not a document"),
                 0);
            return;
        }
        DocumentSnapshot s;
        s.path = path;
        s.exists = exists->get<bool>();
        s.fields = *fields;
        done(BackendResult<DocumentSnapshot>::Ok(std::move(s)), version->get<int64_t>());
    });
}

void NetworkBackend::GetDocument(const std::string& path,
                                 std::function<void(BackendResult<DocumentSnapshot>)> done) {
    ReadDoc(path, [this, path, done = std::move(done)](BackendResult<DocumentSnapshot> r, int64_t) {
        Post([path, done, r = std::move(r)]() mutable {
            const char* outcome = !r.ok()          ? BackendErrorName(r.error->code)
                                  : r.value.exists ? "ok"
                                                   : "missing";
            Trace::Event("doc_read", {{"path", path}, {"outcome", outcome}});
            if (done) CompletionHolder::Deliver([&] { done(std::move(r)); });
        });
    });
}

void NetworkBackend::Commit(const std::vector<StoreRead>& reads, const std::vector<StoreWrite>& writes,
                            std::function<void(BackendResult<int64_t>)> done) {
    // One id per Commit. Resends inside the call repeat the body and the id, while a transaction
    // that tries again comes back through here and gets a new id, as its writes may differ.
    const DocValue body = ServiceWire::CommitBody(RandomId(), reads, writes);
    Start("POST", "/v1/commit", body.dump(), true, [done = std::move(done)](const Reply& r) {
        if (!r.ok()) {
            done(BackendResult<int64_t>::Fail(*r.error));
            return;
        }
        const auto v = r.body.find("version");
        // Without a version the commit is reported as Internal, although the service answered with
        // success; the caller cannot conclude that nothing was written.
        done(v != r.body.end() && v->is_number_integer()
                 ? BackendResult<int64_t>::Ok(v->get<int64_t>())
                 : BackendResult<int64_t>::Fail(BackendErrorCode::Internal,
                                                "the service's commit answer has no version"));
    });
}

void NetworkBackend::Write(StoreWrite::Kind kind, const std::string& path, DocValue fields,
                           std::function<void(BackendResult<bool>)> done) {
    const std::string op = StoreWrite::TraceOp(kind);
    // Every outcome, including a bad path found before sending, takes this route, so each write
    // leaves one trace line and its callback always comes later from the main thread.
    auto deliver = [this, path, op, done = std::move(done)](BackendResult<int64_t> r) {
        Post([path, op, done, r] {
            Trace::Event("doc_write", {{"path", path}, {"op", op}, {"outcome", Outcome(r.error)}});
            auto result = r.ok() ? BackendResult<bool>::Ok(true) : BackendResult<bool>::Fail(*r.error);
            if (done) CompletionHolder::Deliver([&] { done(result); });
        });
    };
    if (DocUrlPath(path).empty()) {
        deliver(BackendResult<int64_t>::Fail(BadPath(path)));
        return;
    }
    // No reads are given, so the write does not depend on the version the document has. Code that
    // must not overwrite a concurrent change needs a transaction.
    Commit({}, {{kind, path, std::move(fields)}}, std::move(deliver));
}

void NetworkBackend::SetDocument(const std::string& path, DocValue fields, bool merge,
                                 std::function<void(BackendResult<bool>)> done) {
    Write(merge ? StoreWrite::Kind::Merge : StoreWrite::Kind::Replace, path, std::move(fields),
          std::move(done));
}

void NetworkBackend::UpdateDocument(const std::string& path, DocValue fields,
                                    std::function<void(BackendResult<bool>)> done) {
    Write(StoreWrite::Kind::Update, path, std::move(fields), std::move(done));
}

std::shared_ptr<WebRequest> NetworkBackend::Ping(const std::string& url, int timeoutSeconds) {
    // A foreign address is not recorded in pings_, so WaitIdle does not wait for it; only pings of
    // the service's own health path are.
    if (!url.empty()) return WebRequest::Head(url, timeoutSeconds);
    auto r = Engine::Current().web().Head(url_ + "/health", timeoutSeconds);
    pings_.push_back(r);
    return r;
}

EventLog* NetworkBackend::eventLog() {
    return events_.get();
}

// ---- transactions ----

void NetworkBackend::RunTransaction(std::function<void(Transaction&)> body,
                                    std::function<void(BackendResult<bool>)> done) {
    transactions_.Run(std::move(body), std::move(done), false);
}

// Connects the transaction runner to this backend. Each hook returns to the runner through Post,
// so its steps run one after another from the main thread and stop once the backend is destroyed.
TransactionHooks NetworkBackend::TxnHooks() {
    TransactionHooks h;
    h.read = [this](const std::string& path, TransactionHooks::ReadDone done) {
        ReadDoc(path, [this, done](BackendResult<DocumentSnapshot> r, int64_t version) {
            // The version travels with the snapshot, so that the commit can name the version each
            // document had when it was read.
            Post([done, r = std::move(r), version]() mutable { done(std::move(r), version); });
        });
    };
    h.commit = [this](std::vector<StoreRead> reads, std::vector<StoreWrite> writes,
                      TransactionHooks::CommitDone done) {
        Commit(reads, writes, [this, done](BackendResult<int64_t> r) { Post([done, r] { done(r); }); });
    };
    h.retryAfter = [this](std::chrono::microseconds pause, std::function<void()> start) {
        // Microseconds become seconds for the timer: a pause of 2500 is 0.0025. The wait ends at
        // the first tick after that, so short pauses are rounded up to a frame unless WaitIdle is
        // running.
        After(static_cast<double>(pause.count()) / 1e6, [this, start] { Post(start); });
    };
    h.post = [this](std::function<void()> fn) { Post(std::move(fn)); };
    return h;
}

} // namespace engine
