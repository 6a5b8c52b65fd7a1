#include "providers/backend/EmbeddedBackend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/base/TaskQueue.h"
#include "platform/base/Trace.h"
#include "platform/engine/Engine.h"
#include "platform/io/AtomicFile.h"
#include "platform/io/WebClient.h"
#include "platform/io/WebRequest.h"
#include "providers/backend/CompletionHolder.h"
#include "providers/backend/EmbeddedStore.h"

namespace engine {

namespace {

const char* Outcome(const std::optional<BackendError>& e) {
    return e ? BackendErrorName(e->code) : "ok";
}

// ---- the kept account ----

struct AccountFile {
    enum class State { Kept, Missing, Damaged, Unreadable } state = State::Missing;
    std::string userId;
    BackendError error; // Damaged, Unreadable
};

bool IsUserId(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

AccountFile ReadAccount(const std::string& path) {
    AccountFile a;
    std::string text, error;
    switch (AtomicFile::Read(path, text, &error)) {
    case AtomicFile::ReadStatus::Missing:
        return a;
    case AtomicFile::ReadStatus::Failed: {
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
        const auto id = j.is_object() ? j.find("userId") : j.end();
        if (j.is_object() && id != j.end() && id->is_string() && IsUserId(id->get<std::string>())) {
            a.state = AccountFile::State::Kept;
            a.userId = id->get<std::string>();
            return a;
        }
        why = "no user id of 32 hexadecimal digits in it";
    } catch (const nlohmann::json::exception& ex) {
        why = ex.what();
    }
    a.state = AccountFile::State::Damaged;
    a.error = {BackendErrorCode::Internal, "the kept account " + path + " is damaged (" + why + ")"};
    return a;
}

bool SecureRandom(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == n) return true;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    return got == n;
}

// A new file with data, synced, mode 0600; fails if the name is taken. (Not AtomicFile: this
// runs on the worker, where nothing may log.)
bool WriteNewFile(const std::string& path, const std::string& data, std::string* error) {
    if (AtomicFile::SimulatingFullDisk()) {
        *error = "cannot write " + path + ": " + std::strerror(ENOSPC);
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(err);
        ::unlink(path.c_str());
    }
    return ok;
}

void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

struct SignInOutcome {
    BackendResult<BackendUser> result;
    bool kept = false;     // the account of an earlier launch
    bool restored = false; // ... taken from the store's copy because the file was lost
};

std::string NewUserId(bool* ok) {
    unsigned char bytes[16];
    *ok = SecureRandom(bytes, sizeof bytes);
    std::string id;
    for (unsigned char b : bytes) {
        static const char* hex = "0123456789abcdef";
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 15]);
    }
    return id;
}

enum class Linked { Yes, Taken, Failed };

// Puts a complete account file in place without ever replacing one: written under a name of its
// own, then linked to the real name.
Linked LinkAccountFile(const std::string& dataPath, const std::string& accountPath, const std::string& id,
                       std::string* error) {
    if (!AtomicFile::CreateDirectories(dataPath, 0700, error)) return Linked::Failed;
    const std::string pending = accountPath + ".new." + id;
    if (!WriteNewFile(pending, nlohmann::json{{"userId", id}}.dump() + "\n", error)) return Linked::Failed;
    const bool linked = ::link(pending.c_str(), accountPath.c_str()) == 0;
    const int err = errno;
    ::unlink(pending.c_str());
    SyncDirectory(dataPath);
    if (linked) return Linked::Yes;
    if (err == EEXIST) return Linked::Taken;
    *error = "cannot link " + accountPath + ": " + std::strerror(err);
    return Linked::Failed;
}

// On the worker: the account on disk now, else the store's copy of it, else a new one. The file
// and the store's copy each restore the other, so either may be lost. A new file is linked into
// place, so when two processes sign in at once both end up with the account that got there first.
// Ids never go into messages: the id is the account's only key.
SignInOutcome SignInOnDisk(const std::string& dataPath, const std::string& accountPath, EmbeddedStore& store,
                           std::string& lost) {
    using R = BackendResult<BackendUser>;
    std::string copy;
    if (store.status().available())
        if (auto k = store.KeptAccount(); k.ok() && IsUserId(k.value)) copy = k.value;
    for (int tries = 0; tries < 3; ++tries) {
        AccountFile a = ReadAccount(accountPath);
        switch (a.state) {
        case AccountFile::State::Kept:
            if (copy != a.userId && store.status().available()) (void)store.KeepAccount(a.userId);
            return {R::Ok({a.userId, ""}), true};
        case AccountFile::State::Unreadable:
            // Left as it is: it may only be unreadable for now.
            if (!copy.empty()) return {R::Ok({copy, ""}), true, true};
            a.error.message += "; no copy of the account is kept in the store";
            return {R::Fail(a.error), false};
        case AccountFile::State::Damaged: {
            std::string error;
            const std::string aside = AtomicFile::MoveAside(accountPath, &error);
            if (aside.empty()) {
                a.error.message += "; it cannot be moved aside (" + error + ")";
                if (!copy.empty()) return {R::Ok({copy, ""}), true, true};
                return {R::Fail(a.error), false};
            }
            a.error.message += "; it was moved to " + aside;
            if (copy.empty()) {
                // Starting over here would leave the player's record unreachable without a word.
                lost = a.error.message +
                       ", and no copy of the account is kept in the store; the next launch makes a new "
                       "account";
                return {R::Fail(BackendErrorCode::Internal, lost), false};
            }
            continue; // the file is gone now: restored from the copy below
        }
        case AccountFile::State::Missing:
            break;
        }
        if (!lost.empty()) return {R::Fail(BackendErrorCode::Internal, lost), false};

        std::string id = copy, error;
        if (id.empty()) {
            bool ok = false;
            id = NewUserId(&ok);
            if (!ok) return {R::Fail(BackendErrorCode::Internal, "no secure random source"), false};
            // The store's copy first: a crash between the two leaves the file to be restored from it.
            if (store.status().available()) (void)store.KeepAccount(id);
        }
        switch (LinkAccountFile(dataPath, accountPath, id, &error)) {
        case Linked::Yes:
            return {R::Ok({id, ""}), !copy.empty(), !copy.empty()};
        case Linked::Failed:
            if (!copy.empty()) return {R::Ok({copy, ""}), true, true}; // the copy still holds it
            return {R::Fail(BackendErrorCode::Unavailable, "the account cannot be kept: " + error), false};
        case Linked::Taken:
            break; // another process kept its account first: read that one
        }
    }
    return {R::Fail(BackendErrorCode::Unavailable, "the account file keeps changing"), false};
}

DocumentSnapshot Snapshot(const std::string& path, StoredDocument doc) {
    DocumentSnapshot s;
    s.path = path;
    s.exists = doc.exists;
    s.fields = std::move(doc.fields);
    return s;
}

} // namespace

// ---- the worker ----

struct EmbeddedBackend::Core {
    explicit Core(TaskQueue& q) : main(q) {}

    // A store operation, and how its caller hears of a failure when the operation cannot run (the
    // store failed to open) or throws: every completion runs, one way or the other.
    struct Job {
        std::function<void(EmbeddedStore&)> run;
        std::function<void(BackendError)> fail;
    };

    TaskQueue& main;
    // Cleared by the backend's destructor; read only on the main thread, by posted completions.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::mutex mutex;
    std::condition_variable wake, openDone, idle;
    std::deque<Job> jobs;
    bool working = false; // a job is running
    bool stopping = false;
    bool opened = false;
    StoreStatus status; // once opened
    std::thread thread;
    std::function<void(const char*)> faultForTests;
    // Worker only: why this launch must not make a new account (the kept one was lost).
    std::string accountLost;
    // Worker only: the last write's storage fault (a full disk, a read-only file, damage), until a
    // write succeeds again. A conflict or a bad argument is no fault of the store.
    std::string writeFault;

    void NoteWrite(const std::optional<BackendError>& error) {
        if (!error)
            writeFault.clear();
        else if (error->code != BackendErrorCode::Aborted && error->code != BackendErrorCode::NotFound &&
                 error->code != BackendErrorCode::InvalidArgument)
            writeFault = error->message;
    }

    void Enqueue(std::function<void(EmbeddedStore&)> run, std::function<void(BackendError)> fail) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back({std::move(run), std::move(fail)});
        }
        wake.notify_one();
    }

    // From any thread: runs fn from the frame loop, unless the backend is gone by then.
    void Post(std::function<void()> fn) {
        main.Post([alive = alive, fn = std::move(fn)] {
            if (*alive) fn();
        });
    }

    // Until every queued job has run (and posted its completion).
    void WaitIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [&] { return opened && jobs.empty() && !working; });
    }

    StoreStatus WaitOpened() {
        std::unique_lock<std::mutex> lock(mutex);
        openDone.wait(lock, [&] { return opened; });
        return status;
    }

    static std::string What(std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            return ex.what();
        } catch (...) {
        }
        return "an unknown exception";
    }

    std::unique_ptr<EmbeddedStore> Open(const std::string& storePath, EmbeddedStoreOptions options,
                                        const std::vector<std::pair<std::string, DocValue>>& seeds,
                                        const std::string& keptUser) {
        std::unique_ptr<EmbeddedStore> store;
        try {
            if (faultForTests) faultForTests("open");
            store = std::make_unique<EmbeddedStore>(storePath, options);
            if (store->status().available()) {
                // Seeds go in before anything else can read: created only where missing, so an
                // operator's document (or one another process just made) is never overwritten.
                for (const auto& [path, fields] : seeds)
                    if (auto got = store->Get(path); got.ok() && !got.value.exists)
                        NoteWrite(store
                                      ->Commit({StoreRead{path, 0}},
                                               {StoreWrite{StoreWrite::Kind::Replace, path, fields}})
                                      .error);
                // The account file's second copy, for installs that kept theirs before there was one.
                if (!keptUser.empty())
                    if (auto copy = store->KeptAccount(); copy.ok() && copy.value != keptUser)
                        (void)store->KeepAccount(keptUser);
            }
        } catch (...) {
            const std::string why = What(std::current_exception());
            store.reset();
            std::lock_guard<std::mutex> lock(mutex);
            status =
                StoreStatus{StoreState::Unavailable, 0, "opening " + storePath + " failed: " + why, true};
            return store;
        }
        std::lock_guard<std::mutex> lock(mutex);
        status = store->status();
        return store;
    }

    void Run(const std::string& storePath, EmbeddedStoreOptions options,
             const std::vector<std::pair<std::string, DocValue>>& seeds, const std::string& keptUser) {
        std::unique_ptr<EmbeddedStore> store = Open(storePath, options, seeds, keptUser);
        StoreStatus opening;
        {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
            opening = status;
        }
        openDone.notify_all();
        if (!opening.available())
            Post([why = opening.ToString()] { Log::Error("backend: the store cannot be used: " + why); });
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                working = false;
                if (jobs.empty()) idle.notify_all();
                wake.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty()) return; // stopping, and everything queued is done
                job = std::move(jobs.front());
                jobs.pop_front();
                working = true;
            }
            // A cause that may pass (a full disk, say) is tried again with each operation, so the
            // game goes on by itself once it has.
            if (!opening.available() && opening.mayRecover) {
                store.reset();
                store = Open(storePath, options, seeds, keptUser);
                std::lock_guard<std::mutex> lock(mutex);
                opening = status;
            }
            const BackendError closed{BackendErrorCode::Unavailable,
                                      "the store cannot be used: " + opening.ToString()};
            std::optional<BackendError> failed;
            try {
                if (faultForTests) faultForTests("job");
                if (store)
                    job.run(*store);
                else
                    failed = closed;
            } catch (...) {
                failed = BackendError{BackendErrorCode::Internal,
                                      "a store operation failed: " + What(std::current_exception())};
                Post([why = failed->message] { Log::Error("backend: " + why); });
            }
            // A second completion after one already posted finds nothing waiting and is dropped.
            if (failed && job.fail) {
                try {
                    job.fail(*failed);
                } catch (...) {
                }
            }
        }
    }
};

class EmbeddedBackend::Events : public EventLog {
public:
    explicit Events(Core& core) : core_(core) {}
    void Append(const std::string& stream, const nlohmann::json& event) override {
        auto lost = [&core = core_, stream](const BackendError& e) {
            core.Post([stream, why = e.ToString()] {
                Log::Error("backend: an event for " + stream + " was not kept: " + why);
            });
        };
        core_.Enqueue(
            [&core = core_, stream, event, lost](EmbeddedStore& store) {
                auto r = store.AppendEvent(stream, event);
                core.NoteWrite(r.error);
                if (!r.ok()) lost(*r.error);
            },
            lost);
    }

private:
    Core& core_;
};

// ---- the backend ----

EmbeddedBackend::EmbeddedBackend(EmbeddedBackendDef def)
    : def_(std::move(def)), core_(std::make_unique<Core>(Engine::Current().mainThread())),
      events_(std::make_unique<Events>(*core_)) {
    dataPath_ = def_.dataPath.empty() ? Engine::Current().dataPath() : def_.dataPath;
    accountPath_ = dataPath_ + "/account.json";
    if (def_.maxAttempts < 1) def_.maxAttempts = 1;

    const AccountFile a = ReadAccount(accountPath_);
    if (a.state == AccountFile::State::Kept) user_ = BackendUser{a.userId, ""};
    if (a.state == AccountFile::State::Damaged || a.state == AccountFile::State::Unreadable)
        Log::Error("backend: " + a.error.message + "; no user is signed in");

    core_->faultForTests = def_.faultForTests;
    core_->thread = std::thread(
        [c = core_.get(), path = EmbeddedStore::DefaultPath(dataPath_),
         options = EmbeddedStoreOptions{.busyTimeoutMs = def_.busyTimeoutMs}, seeds = def_.seedIfMissing,
         kept = user_ ? user_->userId : std::string()] { c->Run(path, options, seeds, kept); });
}

void EmbeddedBackend::WaitIdle() {
    core_->WaitIdle();
}

std::optional<BackendUser> EmbeddedBackend::ReadKeptAccount(const std::string& dataPath) {
    const AccountFile a = ReadAccount(dataPath + "/account.json");
    if (a.state != AccountFile::State::Kept) return std::nullopt;
    return BackendUser{a.userId, ""};
}

EmbeddedBackend::~EmbeddedBackend() {
    *core_->alive = false;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->stopping = true;
    }
    core_->wake.notify_all();
    core_->thread.join();
    transactions_.Clear();
    completions_.Clear();
}

void EmbeddedBackend::CheckDependencies(std::function<void(std::string)> done) {
    const uint64_t id = completions_.Hold<std::string>(std::move(done));
    auto deliver = [&core = *core_, b = this, id](std::string status) {
        core.Post([b, id, status = std::move(status)] {
            auto fn = b->completions_.Release<std::string>(id);
            if (fn) CompletionHolder::Deliver([&] { fn(status); });
        });
    };
    core_->Enqueue(
        [&core = *core_, deliver](EmbeddedStore& store) {
            std::string status = store.SchemaStatus().ToString();
            // A store that opened but cannot take writes (a full disk, a read-only folder) cannot
            // be used either: what the last failed write said, until a write succeeds again.
            if (status == "available" && !core.writeFault.empty()) status = "unavailable: " + core.writeFault;
            deliver(std::move(status));
        },
        [deliver](BackendError e) { deliver("unavailable: " + e.message); });
}

void EmbeddedBackend::SignInAnonymously(std::function<void(BackendResult<BackendUser>)> done) {
    const uint64_t id = completions_.Hold<BackendResult<BackendUser>>(std::move(done));
    auto deliver = [&core = *core_, b = this, id](SignInOutcome outcome) {
        core.Post([b, id, outcome = std::move(outcome)] {
            const auto& r = outcome.result;
            if (r.ok()) {
                b->user_ = r.value;
                if (outcome.restored)
                    Log::Warning(
                        "backend: the account file was lost; the account was restored from the store");
            } else {
                Log::Error("backend: sign-in failed: " + r.error->ToString());
            }
            Trace::Event("sign_in", {{"user", r.ok() ? r.value.userId : ""},
                                     {"kept", outcome.kept},
                                     {"restored", outcome.restored},
                                     {"outcome", Outcome(r.error)}});
            auto fn = b->completions_.Release<BackendResult<BackendUser>>(id);
            if (fn) CompletionHolder::Deliver([&] { fn(r); });
        });
    };
    core_->Enqueue(
        [&core = *core_, deliver, dataPath = dataPath_, accountPath = accountPath_](EmbeddedStore& store) {
            deliver(SignInOnDisk(dataPath, accountPath, store, core.accountLost));
        },
        [deliver](BackendError e) { deliver({BackendResult<BackendUser>::Fail(std::move(e))}); });
}

void EmbeddedBackend::GetDocument(const std::string& path,
                                  std::function<void(BackendResult<DocumentSnapshot>)> done) {
    const uint64_t id = completions_.Hold<BackendResult<DocumentSnapshot>>(std::move(done));
    auto deliver = [&core = *core_, b = this, id, path](BackendResult<StoredDocument> r) {
        core.Post([b, id, path, r = std::move(r)]() mutable {
            const char* outcome = !r.ok()          ? BackendErrorName(r.error->code)
                                  : r.value.exists ? "ok"
                                                   : "missing";
            Trace::Event("doc_read", {{"path", path}, {"outcome", outcome}});
            auto result = r.ok() ? BackendResult<DocumentSnapshot>::Ok(Snapshot(path, std::move(r.value)))
                                 : BackendResult<DocumentSnapshot>::Fail(*r.error);
            auto fn = b->completions_.Release<BackendResult<DocumentSnapshot>>(id);
            if (fn) CompletionHolder::Deliver([&] { fn(std::move(result)); });
        });
    };
    core_->Enqueue([deliver, path](EmbeddedStore& store) { deliver(store.Get(path)); },
                   [deliver](BackendError e) { deliver(BackendResult<StoredDocument>::Fail(std::move(e))); });
}

uint64_t EmbeddedBackend::WriteSent(const std::string& path) {
    KeptDocument& k = kept_[path];
    k.doc.reset();
    return ++k.generation;
}

void EmbeddedBackend::Keep(const std::string& path, uint64_t generation, StoredDocument doc) {
    auto it = kept_.find(path);
    if (it != kept_.end() && it->second.generation == generation) it->second.doc = std::move(doc);
}

void EmbeddedBackend::Write(StoreWrite write, std::function<void(BackendResult<bool>)> done) {
    WriteSent(write.path);
    const uint64_t id = completions_.Hold<BackendResult<bool>>(std::move(done));
    auto deliver = [&core = *core_, b = this, id, path = write.path,
                    op = StoreWrite::TraceOp(write.kind)](BackendResult<int64_t> r) {
        core.Post([b, id, path, op, r = std::move(r)] {
            Trace::Event("doc_write", {{"path", path}, {"op", op}, {"outcome", Outcome(r.error)}});
            auto fn = b->completions_.Release<BackendResult<bool>>(id);
            auto result = r.ok() ? BackendResult<bool>::Ok(true) : BackendResult<bool>::Fail(*r.error);
            if (fn) CompletionHolder::Deliver([&] { fn(result); });
        });
    };
    core_->Enqueue(
        [&core = *core_, deliver, write = std::move(write)](EmbeddedStore& store) {
            auto r = store.Commit({}, {write});
            core.NoteWrite(r.error);
            deliver(std::move(r));
        },
        [deliver](BackendError e) { deliver(BackendResult<int64_t>::Fail(std::move(e))); });
}

void EmbeddedBackend::SetDocument(const std::string& path, DocValue fields, bool merge,
                                  std::function<void(BackendResult<bool>)> done) {
    Write({merge ? StoreWrite::Kind::Merge : StoreWrite::Kind::Replace, path, std::move(fields)},
          std::move(done));
}

void EmbeddedBackend::UpdateDocument(const std::string& path, DocValue fields,
                                     std::function<void(BackendResult<bool>)> done) {
    Write({StoreWrite::Kind::Update, path, std::move(fields)}, std::move(done));
}

void EmbeddedBackend::RunTransaction(std::function<void(Transaction&)> body,
                                     std::function<void(BackendResult<bool>)> done) {
    // The body starts at once, so its first read reaches the worker now rather than a frame later.
    transactions_.Run(std::move(body), std::move(done), true);
}

TransactionHooks EmbeddedBackend::TxnHooks() {
    TransactionHooks h;
    h.read = [this](const std::string& path, TransactionHooks::ReadDone done) {
        auto deliver = [&core = *core_, path, done](BackendResult<StoredDocument> r) {
            core.Post([path, done, r = std::move(r)]() mutable {
                if (!r.ok()) return done(BackendResult<DocumentSnapshot>::Fail(*r.error), 0);
                const int64_t version = r.value.version;
                done(BackendResult<DocumentSnapshot>::Ok(Snapshot(path, std::move(r.value))), version);
            });
        };
        // Taken, not copied: the body usually writes the document back, and its commit keeps the
        // new one. The fields only pass through the worker; it reads the version alone.
        std::optional<StoredDocument> kept;
        if (auto it = kept_.find(path); it != kept_.end() && it->second.doc) {
            kept = std::move(it->second.doc);
            it->second.doc.reset();
        }
        core_->Enqueue(
            [deliver, path, kept = std::move(kept)](EmbeddedStore& store) mutable {
                if (kept) {
                    auto now = store.Version(path);
                    if (now.ok() && now.value == kept->version)
                        return deliver(BackendResult<StoredDocument>::Ok(std::move(*kept)));
                }
                deliver(store.Get(path));
            },
            [deliver](BackendError e) { deliver(BackendResult<StoredDocument>::Fail(std::move(e))); });
    };
    h.commit = [this](std::vector<StoreRead> reads, std::vector<StoreWrite> writes,
                      TransactionHooks::CommitDone done) {
        auto deliver = [&core = *core_, done](BackendResult<int64_t> r) {
            core.Post([done, r = std::move(r)] { done(r); });
        };
        // The documents a merge or update leaves are kept for the next transaction's read.
        std::vector<std::pair<std::string, uint64_t>> keep;
        for (const StoreWrite& w : writes) {
            const uint64_t generation = WriteSent(w.path);
            if (w.kind == StoreWrite::Kind::Update || w.kind == StoreWrite::Kind::Merge)
                keep.emplace_back(w.path, generation);
        }
        core_->Enqueue(
            [&core = *core_, b = this, deliver, reads = std::move(reads), writes = std::move(writes),
             keep = std::move(keep)](EmbeddedStore& store) mutable {
                // The job runs once: the documents go to the store without a copy, and what they
                // replace is freed with the job, once its answer is on its way.
                auto r = store.Commit(reads, std::move(writes));
                core.NoteWrite(r.error);
                const int64_t version = r.ok() ? r.value : 0;
                deliver(std::move(r));
                // Copied after the completion is on its way, so the commit does not wait for it.
                for (auto& [path, generation] : keep) {
                    std::optional<StoredDocument> doc = store.Kept(path);
                    if (!doc || version == 0 || doc->version != version) continue;
                    core.Post(
                        [b, path = std::move(path), generation = generation,
                         doc = std::move(*doc)]() mutable { b->Keep(path, generation, std::move(doc)); });
                }
            },
            [deliver](BackendError e) { deliver(BackendResult<int64_t>::Fail(std::move(e))); });
    };
    // The pause is waited out on the worker, so no frame waits on it.
    h.retryAfter = [this](std::chrono::microseconds pause, std::function<void()> start) {
        auto retry = [&core = *core_, start] { core.Post(start); };
        core_->Enqueue(
            [retry, pause](EmbeddedStore&) {
                std::this_thread::sleep_for(pause);
                retry();
            },
            [retry](BackendError) { retry(); });
    };
    h.post = [this](std::function<void()> fn) { core_->Post(std::move(fn)); };
    return h;
}

std::shared_ptr<WebRequest> EmbeddedBackend::Ping(const std::string& url, int timeoutSeconds) {
    if (!url.empty()) return WebRequest::Head(url, timeoutSeconds);
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        opened = core_->opened;
    }
    if (!opened) {
        // A fresh install's store is still being made: the answer comes once it is, and the
        // frames go on meanwhile.
        auto request = Engine::Current().web().Unanswered("HEAD", "embedded://backend");
        auto answer = [&core = *core_, weak = std::weak_ptr<WebRequest>(request)] {
            core.Post([&core, weak] {
                if (auto r = weak.lock()) AnswerPing(core, *r);
            });
        };
        core_->Enqueue([answer](EmbeddedStore&) { answer(); }, [answer](BackendError) { answer(); });
        return request;
    }
    auto request = Engine::Current().web().Unanswered("HEAD", "embedded://backend");
    AnswerPing(*core_, *request);
    return request;
}

void EmbeddedBackend::AnswerPing(Core& core, WebRequest& request) {
    const StoreStatus status = core.WaitOpened();
    if (!status.available() && status.mayRecover) core.Enqueue([](EmbeddedStore&) {}, nullptr); // opens again
    if (status.available())
        WebClient::Complete(request, WebResult::Success, 200, "");
    else
        WebClient::Complete(request, WebResult::ConnectionError, 0, status.ToString());
}

EventLog* EmbeddedBackend::eventLog() {
    return events_.get();
}

} // namespace engine
