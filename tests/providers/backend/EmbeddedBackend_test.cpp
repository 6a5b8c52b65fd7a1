/*
 * Runs the embedded backend on a real engine and a real store file in a temporary directory. Calls
 * to the backend are answered later from Engine::Frame, so a test starts an operation, drives
 * frames until its completion has stored a result, and then checks that result, the trace and the
 * file, often through a second EmbeddedStore that plays another writer. Removing the backend
 * finishes its queued writes but drops its completions, and the tests use that before they inspect
 * the file. The last tests fork processes onto one data directory and must do so while the parent
 * holds no engine.
 */
#include <gtest/gtest.h>

#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/engine/Engine.h"
#include "platform/io/WebRequest.h"
#include "platform/sdk/AttributionSdk.h"
#include "providers/attribution/BuiltInAttribution.h"
#include "providers/backend/EmbeddedBackend.h"
#include "providers/backend/EmbeddedStore.h"

using namespace engine;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// text matches shape character by character: 'd' a digit, 'h' a lower-case hex digit, else itself.
bool Shaped(const std::string& text, const std::string& shape) {
    // Equal lengths make the shared index below valid for both strings and refuse any text with
    // something extra at either end.
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        // Since d and h stand for classes, a shape cannot ask for those two letters literally. The
        // T and Z of a time stamp match as themselves.
        if (shape[i] == 'd' ? !digit : shape[i] == 'h' ? !(digit || (c >= 'a' && c <= 'f')) : c != shape[i])
            return false;
    }
    return true;
}

// The data path is the test's own directory, where both account.json and the store file end up.
// Tests that start a second engine or process on the same directory share them.
EngineOptions Options(const std::string& dir) {
    EngineOptions o;
    o.audio = AudioMode::None;
    o.dataPath = dir;
    return o;
}

// Frames until done() or a generous real-time bound, so a hang fails instead of stalling the run.
template <class Pred> bool FramesUntil(Engine& e, Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The condition is looked at before the deadline and before a frame, so a result that is
    // already there counts without running anything.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        e.Frame(1.0 / 60);
        // Frames advance engine time by a sixtieth but do not wait for it, so this loop can spin.
        // Yielding gives the backend's worker a chance to run.
        std::this_thread::yield();
    }
    return true;
}

// Fixture with a fresh directory and engine per test. No backend is installed at first, because
// many tests must prepare files or a definition before one opens.
struct EmbeddedBackendTest : ::testing::Test {
    std::string dir = testfiles::MakeTempDir("embedded_backend_test");
    std::optional<Engine> engine;
    std::vector<nlohmann::json> events; // backend trace events and error logs
    EmbeddedBackendTest() { StartEngine(); }
    ~EmbeddedBackendTest() override {
        // The engine, and with it the backend that may still be writing, has to go before its
        // directory is deleted.
        engine.reset();
        fs::remove_all(dir);
    }

    void StartEngine() {
        engine.reset();
        engine.emplace(Options(dir));
        // Keeps a short list of backend event kinds plus errors, so tests can count entries or
        // look at the last one without unrelated engine events in between.
        engine->trace().SetListener([this](const nlohmann::json& ev) {
            static const std::vector<std::string> kinds = {"doc_read", "doc_write", "transaction_commit",
                                                           "sign_in", "attribution_event"};
            const std::string k = ev["k"];
            if (std::find(kinds.begin(), kinds.end(), k) != kinds.end() ||
                (k == "log" && ev["level"] == "error") || k == "error")
                events.push_back(ev);
        });
    }
    // The engine takes ownership. The returned reference is good until the next SetBackend call or
    // the end of the engine.
    EmbeddedBackend& Install() {
        auto b = std::make_unique<EmbeddedBackend>();
        EmbeddedBackend& ref = *b;
        engine->SetBackend(std::move(b));
        return ref;
    }
    bool Until(const std::function<bool()>& done) { return FramesUntil(*engine, done); }
    std::vector<nlohmann::json> Events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        for (const auto& ev : events)
            if (ev["k"] == kind) out.push_back(ev);
        return out;
    }
    // The path the backend itself uses, so that a test can open the same file as a separate writer
    // or reader.
    std::string storeFile() const { return EmbeddedStore::DefaultPath(dir); }
};

// One kind of backend operation. It reports its outcome as text, which lets operations with
// different result types share one loop.
struct OpCase {
    const char* name;
    std::function<void(BackendSdk&, std::function<void(std::string)> done)> start;
    const char* expected;
};
} // namespace

TEST_F(EmbeddedBackendTest, CompletionsRunOnTheMainThreadOnlyFromAFrame) {
    auto text = [](const auto& r) { return r.ok() ? std::string("ok") : r.error->ToString(); };
    // The rows share one store and run in order: the merge creates the document that the read
    // after it returns. The transaction writes nothing and adds no entry to the writes counted at
    // the end.
    const OpCase cases[] = {
        {"dependencies", [](BackendSdk& b, auto done) { b.CheckDependencies(done); }, "available"},
        {"merge",
         [&](BackendSdk& b, auto done) {
             b.SetDocument("c/d", {{"a", 1}}, true, [=](auto r) { done(text(r)); });
         },
         "ok"},
        {"read",
         [&](BackendSdk& b, auto done) {
             b.GetDocument("c/d", [=](auto r) { done(text(r) + " " + r.value.fields.dump()); });
         },
         R"(ok {"a":1})"},
        {"update of a missing document",
         [&](BackendSdk& b, auto done) {
             b.UpdateDocument("c/none", {{"a", 1}}, [=](auto r) { done(text(r)); });
         },
         "NotFound: c/none does not exist"},
        {"transaction",
         [&](BackendSdk& b, auto done) {
             b.RunTransaction([](Transaction& t) { t.Complete(); }, [=](auto r) { done(text(r)); });
         },
         "ok"},
    };
    BackendSdk& backend = Install();
    const auto mainThread = std::this_thread::get_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> got;
        std::thread::id ranOn;
        c.start(backend, [&](std::string s) {
            got = std::move(s);
            ranOn = std::this_thread::get_id();
        });
        // However long the worker has had, nothing runs until a frame.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Waits until the completion has been queued for the main thread. The check that follows
        // then shows that a finished operation is held back for a frame, not merely that the
        // worker was slow.
        while (engine->mainThread().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(got.has_value());
        ASSERT_TRUE(Until([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.expected);
        EXPECT_EQ(ranOn, mainThread);
    }
    const auto writes = Events("doc_write");
    // The merge and the update. The update is traced although it failed, with NotFound as its
    // outcome.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0]["op"], "merge");
    EXPECT_EQ(writes[0]["outcome"], "ok");
    EXPECT_EQ(writes[1]["op"], "update");
    EXPECT_EQ(writes[1]["outcome"], "NotFound");
    ASSERT_EQ(Events("doc_read").size(), 1u);
    EXPECT_EQ(Events("doc_read")[0]["path"], "c/d");
}

TEST_F(EmbeddedBackendTest, SignInKeepsTheAccountForTheNextBackend) {
    std::string first;
    {
        EmbeddedBackend& backend = Install();
        EXPECT_FALSE(backend.currentUser().has_value());
        std::vector<BackendResult<BackendUser>> results;
        // Two sign-ins are sent before either is answered. Both must return the same user, with
        // the first creating the account and the second finding it.
        backend.SignInAnonymously([&](auto r) { results.push_back(r); });
        backend.SignInAnonymously([&](auto r) { results.push_back(r); });
        ASSERT_TRUE(Until([&] { return results.size() == 2; }));
        ASSERT_TRUE(results[0].ok() && results[1].ok());
        first = results[0].value.userId;
        // A user id is 32 lower-case hexadecimal digits.
        EXPECT_TRUE(Shaped(first, "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh")) << first;
        EXPECT_EQ(results[0].value.displayName, "");
        EXPECT_EQ(results[1].value.userId, first);
        EXPECT_EQ(backend.currentUser()->userId, first);
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/account.json").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The old backend is closed before the next one opens the same files, which stands for one
    // launch ending and another starting.
    engine->SetBackend(nullptr);
    EmbeddedBackend& again = Install();
    // The kept account is known as soon as the backend is installed, before any sign-in or frame.
    ASSERT_TRUE(again.currentUser().has_value());
    EXPECT_EQ(again.currentUser()->userId, first);
    std::optional<BackendResult<BackendUser>> result;
    again.SignInAnonymously([&](auto r) { result = r; });
    ASSERT_TRUE(Until([&] { return result.has_value(); }));
    EXPECT_EQ(result->value.userId, first);

    const auto signIns = Events("sign_in");
    ASSERT_EQ(signIns.size(), 3u);
    EXPECT_EQ(signIns[0]["kept"], false);
    EXPECT_EQ(signIns[1]["kept"], true);
    EXPECT_EQ(signIns[2]["kept"], true);
    for (const auto& ev : signIns)
        EXPECT_EQ(ev["user"], first);
}

TEST_F(EmbeddedBackendTest, DamagedAccountWithoutACopyIsReportedKeptAsideAndNotReplacedThisLaunch) {
    const std::string account = dir + "/account.json";
    // The JSON lacks its closing brace and the id has the wrong form. The temporary stream closes
    // at the end of this statement, so the bytes are on disk before the backend reads them.
    std::ofstream(account) << R"({"userId": "not an id")";
    {
        EmbeddedBackend& backend = Install();
        EXPECT_FALSE(backend.currentUser().has_value());
        ASSERT_FALSE(events.empty());
        EXPECT_NE(events.back()["text"].get<std::string>().find("damaged"), std::string::npos);

        std::vector<BackendResult<BackendUser>> results;
        backend.SignInAnonymously([&](auto r) { results.push_back(r); });
        ASSERT_TRUE(Until([&] { return results.size() == 1; }));
        ASSERT_FALSE(results[0].ok());
        EXPECT_NE(results[0].error->message.find("damaged"), std::string::npos) << results[0].error->message;
        EXPECT_NE(results[0].error->message.find("no copy"), std::string::npos) << results[0].error->message;
        EXPECT_FALSE(backend.currentUser().has_value());
        // The damaged bytes are moved aside unchanged, so they can still be examined or recovered
        // by hand.
        EXPECT_EQ(testfiles::ReadAll(account + ".corrupt"), R"({"userId": "not an id")");

        // Not a silent fresh start in place of the lost account: the same failure again.
        backend.SignInAnonymously([&](auto r) { results.push_back(r); });
        ASSERT_TRUE(Until([&] { return results.size() == 2; }));
        ASSERT_FALSE(results[1].ok());
        // The failure is remembered for as long as this backend lives. The account file also stays
        // absent, so the second try has not quietly created a new player.
        EXPECT_EQ(results[1].error->message, results[0].error->message);
        EXPECT_FALSE(fs::exists(account));
        EXPECT_EQ(Events("sign_in")[0]["outcome"], "Internal");
    }
    // The next launch starts a new account; the damaged file stays.
    engine->SetBackend(nullptr);
    EmbeddedBackend& next = Install();
    std::optional<BackendResult<BackendUser>> result;
    next.SignInAnonymously([&](auto r) { result = r; });
    ASSERT_TRUE(Until([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(testfiles::ReadAll(account + ".corrupt"), R"({"userId": "not an id")");
}

namespace {
// A fixed id in the form of a real one, so that the tests can search files and log lines for it.
const char* const kUser = "0123456789abcdef0123456789abcdef";

// One way of losing the account file after the store has made its copy. The damage functions are
// plain function pointers, so the lambdas in the list below capture nothing.
struct LostAccountCase {
    const char* name;
    void (*damage)(const std::string& account); // the file, after a launch kept the account
    bool asideExpected;                         // moved to account.json.corrupt
};
using casename::PrintTo;

class EmbeddedBackendLostAccount : public EmbeddedBackendTest,
                                   public ::testing::WithParamInterface<LostAccountCase> {};
} // namespace

// The store keeps a copy of the account: whatever happens to the file, the player signs in as before.
TEST_P(EmbeddedBackendLostAccount, SignsInWithTheStoresCopy) {
    const std::string account = dir + "/account.json";
    testfiles::WriteRaw(account, std::string(R"({"userId":")") + kUser + "\"}\n");
    {
        EmbeddedBackend& first = Install(); // an install from before the copy: it is made at open
        ASSERT_TRUE(first.currentUser().has_value());
        // Waits for the worker, so the store holds the copy before the file is damaged. Without a
        // copy, a damaged file makes sign-in fail.
        first.WaitIdle();
    }
    engine->SetBackend(nullptr);
    GetParam().damage(account);
    EmbeddedBackend& backend = Install();
    // Losing the file means no user is known at first. The copy is brought back by the sign-in,
    // not by opening the backend.
    EXPECT_FALSE(backend.currentUser().has_value());
    std::optional<BackendResult<BackendUser>> result;
    backend.SignInAnonymously([&](auto r) { result = r; });
    ASSERT_TRUE(Until([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok()) << result->error->ToString();
    EXPECT_EQ(result->value.userId, kUser);
    EXPECT_EQ(backend.currentUser()->userId, kUser);
    EXPECT_EQ(Events("sign_in").back()["restored"], true);
    // Damaged contents are moved aside. A missing file leaves nothing to move, and the row with a
    // directory in its place expects none either.
    EXPECT_EQ(fs::exists(account + ".corrupt"), GetParam().asideExpected);
    // The file checks apply only where a readable regular file exists afterwards, since the row
    // that puts a directory there may have none. Sign-in must succeed in either case.
    if (fs::is_regular_file(account) && ::access(account.c_str(), R_OK) == 0) {
        EXPECT_NE(testfiles::ReadAll(account).find(kUser), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(account.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // No error line carries the id.
    for (const auto& ev : events)
        if (ev["k"] == "log") {
            EXPECT_EQ(ev["text"].get<std::string>().find(kUser), std::string::npos);
        }
}

// Cutting the file to 12 bytes leaves {"userId":"0, so it ends inside the id. WrongShape is valid
// JSON, but an array where an object is expected, so parsing alone would not catch it.
INSTANTIATE_TEST_SUITE_P(
    Files, EmbeddedBackendLostAccount,
    ::testing::Values(
        LostAccountCase{"Deleted", [](const std::string& a) { fs::remove(a); }, false},
        LostAccountCase{"Truncated", [](const std::string& a) { fs::resize_file(a, 12); }, true},
        LostAccountCase{"Empty", [](const std::string& a) { fs::resize_file(a, 0); }, true},
        LostAccountCase{"WrongShape", [](const std::string& a) { testfiles::WriteRaw(a, R"(["userId"])"); },
                        true},
        LostAccountCase{"Directory",
                        [](const std::string& a) {
                            // A directory under the account's name cannot be read as a file, and
                            // it stands in the way of writing the account back.
                            fs::remove(a);
                            fs::create_directory(a);
                        },
                        false}),
    casename::ByName{});

TEST_F(EmbeddedBackendTest, AJobThatThrowsStillCompletesWithAFailure) {
    EmbeddedBackendDef def;
    // The backend calls this hook with the name of the step it is about to run. Throwing at "job"
    // makes each queued operation fail in the worker.
    def.faultForTests = [](const char* step) {
        if (std::string(step) == "job") throw std::runtime_error("injected fault");
    };
    engine->SetBackend(std::make_unique<EmbeddedBackend>(def));
    BackendSdk& backend = *engine->backend();
    std::vector<std::string> got;
    // A generic lambda, because the operations below return different result types and only their
    // error text matters.
    auto note = [&](const auto& r) { got.push_back(r.ok() ? "ok" : r.error->ToString()); };
    backend.GetDocument("c/d", note);
    backend.SetDocument("c/d", {{"a", 1}}, true, note);
    backend.RunTransaction([](Transaction& t) { t.Complete(); }, note);
    backend.SignInAnonymously(note);
    backend.CheckDependencies([&](std::string s) { got.push_back(s); });
    // All five have to answer. An exception that ended the worker or skipped a completion would
    // leave this short, and a game waiting on that answer would hang.
    ASSERT_TRUE(Until([&] { return got.size() == 5; }));
    for (const auto& g : got)
        EXPECT_NE(g.find("injected fault"), std::string::npos) << g;
}

// A fresh install's store takes a while to make: the ping sent meanwhile holds up no frame.
TEST_F(EmbeddedBackendTest, APingSentWhileTheStoreIsStillOpeningIsAnsweredOnceItHasOpened) {
    // The mutex, condition variable and flag form a gate: the worker stops at the "open" step
    // until the test lets it go, so the store stays unopened for as long as the test needs.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    EmbeddedBackendDef def;
    def.faultForTests = [&](const char* step) {
        // The other steps pass straight through, since only the opening is to be held.
        if (std::string(step) != "open") return;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    };
    engine->SetBackend(std::make_unique<EmbeddedBackend>(def));
    auto ping = engine->backend()->Ping("", 3);
    // These frames must return while the store is held. If a frame waited for it, the test would
    // hang here, before the gate is released.
    for (int i = 0; i < 3; ++i)
        engine->Frame(1.0 / 60);
    EXPECT_FALSE(ping->done());
    {
        std::lock_guard<std::mutex> lock(m);
        // Changed under the lock, so the waiting worker cannot test the flag and then miss the
        // notification.
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Until([&] { return ping->done(); }));
    EXPECT_EQ(ping->result(), WebResult::Success);
    EXPECT_EQ(ping->responseCode(), 200);
    // Once open, a ping is answered at once, as before.
    auto again = engine->backend()->Ping("", 3);
    // No frame runs between the call and this check: an open store answers on the spot.
    EXPECT_TRUE(again->done());
    EXPECT_EQ(again->result(), WebResult::Success);
}

TEST_F(EmbeddedBackendTest, AStoreThatFailsToOpenIsReportedAndEveryOperationFails) {
    EmbeddedBackendDef def;
    def.faultForTests = [](const char* step) {
        if (std::string(step) == "open") throw std::runtime_error("injected open fault");
    };
    engine->SetBackend(std::make_unique<EmbeddedBackend>(def));
    BackendSdk& backend = *engine->backend();
    std::vector<std::string> got;
    backend.CheckDependencies([&](std::string s) { got.push_back(s); });
    backend.GetDocument("c/d", [&](const auto& r) { got.push_back(r.ok() ? "ok" : r.error->ToString()); });
    ASSERT_TRUE(Until([&] { return got.size() == 2; }));
    // The dependency check prefixes the reason with its status, whereas the document read carries
    // the same reason inside its error.
    EXPECT_NE(got[0].find("unavailable: "), std::string::npos) << got[0];
    for (const auto& g : got)
        EXPECT_NE(g.find("injected open fault"), std::string::npos) << g;
    // With the failure already known, the result is read straight away without running a frame.
    auto ping = backend.Ping("", 3);
    EXPECT_NE(ping->result(), WebResult::Success);
    bool logged = false;
    for (const auto& ev : events)
        logged = logged || (ev["k"] == "log" &&
                            ev["text"].get<std::string>().find("injected open fault") != std::string::npos);
    EXPECT_TRUE(logged);
}

namespace {
struct RetryCase {
    const char* name;
    int conflicts; // attempts during which another writer changes the document
    bool succeeds;
    int64_t finalValue;
};
} // namespace

TEST_F(EmbeddedBackendTest, TransactionRereadsAfterAConflictingWriteUpToFiveAttempts) {
    // With one conflict, the first attempt reads 1 while the other writer stores 100, so it is
    // aborted; the second reads 100 and commits 101. With five, the other writer ends at 500 and
    // no attempt is left, so 500 stays.
    const RetryCase cases[] = {
        {"one conflict, then success", 1, true, 101},
        {"a conflict on every attempt", 5, false, 500},
    };
    BackendSdk& backend = Install();
    // A second connection to the same file acts as the other writer. Its writes do not pass
    // through the backend, which can notice them only in the store.
    EmbeddedStore other(storeFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        ASSERT_TRUE(other.Set("counters/c", {{"n", 1}}, false).ok());
        std::vector<int> attempts;
        std::vector<int64_t> seen;
        std::optional<BackendResult<bool>> result;
        backend.RunTransaction(
            [&](Transaction& t) {
                attempts.push_back(t.attempt());
                t.Get("counters/c", [&](BackendResult<DocumentSnapshot> r) {
                    const int64_t v = r.value.Get("n").get<int64_t>();
                    seen.push_back(v);
                    // The foreign write falls between this attempt's read and its commit, the
                    // moment at which a commit must find that its read is out of date.
                    if (t.attempt() <= c.conflicts)
                        other.Set("counters/c", {{"n", 100 * t.attempt()}}, false);
                    t.Update("counters/c", {{"n", v + 1}});
                    t.Complete();
                });
            },
            [&](BackendResult<bool> r) { result = r; });
        ASSERT_TRUE(Until([&] { return result.has_value(); }));
        EXPECT_EQ(result->ok(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(result->error->code, BackendErrorCode::Aborted);
        }

        // Conflicts plus the attempt that succeeds, up to the limit: one conflict gives 2 runs,
        // and five give 5 because a sixth is not made.
        const int runs = std::min(c.conflicts + 1, 5);
        std::vector<int> expectedAttempts, expectedSeen;
        for (int i = 1; i <= runs; ++i) {
            expectedAttempts.push_back(i);
            // The first run sees the starting value 1. Run i sees what the other writer left
            // during run i - 1, so the third sees 200.
            expectedSeen.push_back(i == 1 ? 1 : 100 * (i - 1));
        }
        EXPECT_EQ(attempts, expectedAttempts);
        EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), expectedSeen);
        EXPECT_EQ(other.Get("counters/c").value.fields["n"], c.finalValue);
        const auto commits = Events("transaction_commit");
        ASSERT_EQ(commits.size(), static_cast<size_t>(runs));
        for (int i = 0; i < runs; ++i) {
            EXPECT_EQ(commits[i]["attempt"], i + 1);
            // Every attempt is traced as Aborted except the last one of a case that succeeds.
            EXPECT_EQ(commits[i]["outcome"], i + 1 == runs && c.succeeds ? "ok" : "Aborted");
        }
    }
}

namespace {
// One kind of write that may happen after a transaction has committed, with the value the next
// transaction must then read.
struct KeptCase {
    const char* name;
    // Between one transaction's commit and the next transaction.
    std::function<void(BackendSdk&, EmbeddedStore& other)> meanwhile;
    int64_t seen; // what the next transaction reads
};
} // namespace

// What a commit left is kept for the next transaction's read, which still sees what is stored,
// whoever wrote it since, and meets no conflict for it.
TEST_F(EmbeddedBackendTest, ATransactionAfterACommitReadsWhatIsStoredWhoeverWroteItSince) {
    // The first increment always turns 1 into 2. The rows then leave that alone, replace it, or
    // store the same 2 again, which must not count as a conflict either.
    const KeptCase cases[] = {
        {"nobody", [](BackendSdk&, EmbeddedStore&) {}, 2},
        {"another process",
         [](BackendSdk&, EmbeddedStore& other) {
             ASSERT_TRUE(other.Set("k/d", {{"n", 50}}, false).ok());
         },
         50},
        {"another process, the same fields",
         [](BackendSdk&, EmbeddedStore& other) {
             ASSERT_TRUE(other.Set("k/d", {{"n", 2}}, false).ok());
         },
         2},
        // Sent while what the commit left is still on its way back.
        {"this process",
         [](BackendSdk& b, EmbeddedStore&) {
             b.SetDocument("k/d", {{"n", 70}}, false, nullptr);
         },
         70},
        {"this process, an update",
         [](BackendSdk& b, EmbeddedStore&) {
             b.UpdateDocument("k/d", {{"n", 80}}, nullptr);
         },
         80},
    };
    EmbeddedBackend& backend = Install();
    EmbeddedStore other(storeFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(other.Set("k/d", {{"n", 1}}, false).ok());
        std::vector<int64_t> seen;
        // Adds one to the stored number in a transaction and runs frames until it is answered. The
        // value each attempt read is appended to seen, so a retry would show as a second entry.
        const auto increment = [&] {
            std::optional<BackendResult<bool>> result;
            backend.RunTransaction(
                [&](Transaction& t) {
                    t.Get("k/d", [&](BackendResult<DocumentSnapshot> r) {
                        seen.push_back(r.value.Get("n").get<int64_t>());
                        t.Update("k/d", {{"n", seen.back() + 1}});
                        t.Complete();
                    });
                },
                [&](BackendResult<bool> r) { result = r; });
            return Until([&] { return result.has_value(); }) && result->ok();
        };
        ASSERT_TRUE(increment());
        c.meanwhile(backend, other);
        // Forgets the first increment, so the counts below describe only the transaction that
        // follows the foreign write.
        events.clear();
        seen.clear();
        ASSERT_TRUE(increment());
        EXPECT_EQ(seen, std::vector<int64_t>{c.seen});
        const auto commits = Events("transaction_commit");
        // A single commit means the first attempt was accepted. Working from an outdated copy and
        // retrying would end with the right number but show two.
        ASSERT_EQ(commits.size(), 1u);
        EXPECT_EQ(commits[0]["outcome"], "ok");
        // The second connection reads the file directly, so the backend's queued work has to be
        // finished first.
        backend.WaitIdle();
        EXPECT_EQ(other.Get("k/d").value.fields["n"], c.seen + 1);
    }
}

namespace {
struct EndCase {
    const char* name;
    std::function<void(Transaction&)> body;
    BackendErrorCode code;
    const char* message;
};
} // namespace

TEST_F(EmbeddedBackendTest, TransactionEndsWithoutWritingOrRetryingWhenItsCodeFailsOrThrows) {
    // Each body asks for a write of 2 over the stored 1, so a commit that should not happen would
    // be visible. In the second row Complete has already been called when the exception comes, and
    // the exception still decides the outcome.
    const EndCase cases[] = {
        {"throw in the body",
         [](Transaction& t) {
             t.Set("c/d", {{"a", 2}}, false);
             throw std::runtime_error("boom in the body");
         },
         BackendErrorCode::InvalidArgument, "boom in the body"},
        {"throw in a read's completion",
         [](Transaction& t) {
             t.Get("c/d", [&t](auto) {
                 t.Set("c/d", {{"a", 2}}, false);
                 t.Complete();
                 throw std::logic_error("boom after the read");
             });
         },
         BackendErrorCode::InvalidArgument, "boom after the read"},
        {"a field the document lacks",
         [](Transaction& t) {
             t.Get("c/d", [&t](auto r) {
                 t.Set("c/d", {{"a", r.value.Get("missing")}}, false);
                 t.Complete();
             });
         },
         BackendErrorCode::InvalidArgument, "field 'missing' is missing from c/d"},
        {"fail",
         [](Transaction& t) {
             t.Set("c/d", {{"a", 2}}, false);
             // Fail wins over the Complete after it: the caller's code and message come back and
             // the write is dropped.
             t.Fail({BackendErrorCode::PermissionDenied, "not yours"});
             t.Complete();
         },
         BackendErrorCode::PermissionDenied, "not yours"},
        {"a bad path",
         [](Transaction& t) {
             t.Set("c/d", {{"a", 2}}, false);
             t.Set("no-slash", {{"a", 2}}, false);
             t.Complete();
         },
         BackendErrorCode::InvalidArgument, "'no-slash' is not a document path"},
    };
    BackendSdk& backend = Install();
    EmbeddedStore store(storeFile());
    ASSERT_TRUE(store.Set("c/d", {{"a", 1}}, false).ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        std::optional<BackendResult<bool>> result;
        backend.RunTransaction(
            [&](Transaction& t) {
                ++runs;
                c.body(t);
            },
            [&](BackendResult<bool> r) { result = r; });
        ASSERT_TRUE(Until([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error->code, c.code);
        EXPECT_NE(result->error->message.find(c.message), std::string::npos) << result->error->message;
        // Only conflicts are retried. An error in the transaction's own code would come back on
        // each attempt, so it ends after one.
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(store.Get("c/d").value.fields, DocValue({{"a", 1}}));
    }
    // Exceptions from the body are turned into results and are not counted as engine errors.
    EXPECT_EQ(engine->errorCount(), 0);
}

TEST_F(EmbeddedBackendTest, UnfinishedTransactionsHoldUpNothingElse) {
    EmbeddedBackend& backend = Install();
    bool unfinishedDone = false;
    // Neither Complete nor Fail is called, so this transaction stays open. The next one gets as
    // far as a read and then stays open too.
    backend.RunTransaction([](Transaction&) {}, [&](auto) { unfinishedDone = true; });
    backend.RunTransaction([](Transaction& t) { t.Get("c/d", [](auto) {}); },
                           [&](auto) { unfinishedDone = true; });

    std::optional<BackendResult<bool>> written, committed;
    std::optional<BackendResult<DocumentSnapshot>> read;
    backend.SetDocument("c/d", {{"a", 1}}, false, [&](auto r) { written = r; });
    // Sent without waiting for the write above. It reads the field a, so it depends on operations
    // taking effect in the order they were sent: the write stores 1 and this makes it 2.
    backend.RunTransaction(
        [](Transaction& t) {
            t.Get("c/d", [&t](auto r) {
                t.Update("c/d", {{"a", r.value.Get("a").template get<int>() + 1}});
                t.Complete();
            });
        },
        [&](auto r) { committed = r; });
    ASSERT_TRUE(Until([&] { return written && committed; }));
    backend.GetDocument("c/d", [&](auto r) { read = r; });
    ASSERT_TRUE(Until([&] { return read.has_value(); }));
    EXPECT_TRUE(written->ok());
    EXPECT_TRUE(committed->ok());
    EXPECT_EQ(read->value.fields, DocValue({{"a", 2}}));

    engine->SetBackend(nullptr); // the open ones are dropped, and their completions never run
    for (int i = 0; i < 3; ++i)
        engine->Frame(1.0 / 60);
    EXPECT_FALSE(unfinishedDone);
}

TEST_F(EmbeddedBackendTest, ShutdownKeepsQueuedWritesAndRunsNoCompletion) {
    EmbeddedBackend& backend = Install();
    int completions = 0;
    // No frame runs while these are sent, so whatever has been written by the time of shutdown
    // still has its completion outstanding.
    for (int i = 0; i < 20; ++i)
        backend.SetDocument("c/d" + std::to_string(i), {{"i", i}}, false, [&](auto) { ++completions; });
    backend.eventLog()->Append("s", {{"last", true}});
    engine->SetBackend(nullptr);
    for (int i = 0; i < 3; ++i)
        engine->Frame(1.0 / 60);
    // The frames after shutdown must not call into objects that may be gone. The writes themselves
    // are checked below by reopening the file.
    EXPECT_EQ(completions, 0);

    EmbeddedStore store(storeFile());
    EXPECT_EQ(store.List("c").value.size(), 20u);
    EXPECT_EQ(store.ListEvents("s").value.size(), 1u);
}

namespace {
struct HealthCase {
    const char* name;
    void (*prepare)(const std::string& file);
    // A prefix, since the reason that follows depends on the failure and is not compared.
    const char* status; // CheckDependencies, up to the reason
    WebResult ping;
};
} // namespace

TEST_F(EmbeddedBackendTest, DependenciesAndPingTellWhetherTheStoreIsUsable) {
    const HealthCase cases[] = {
        {"a new store", [](const std::string&) {}, "available", WebResult::Success},
        {"not a database", [](const std::string& f) { std::ofstream(f) << std::string(2048, '?'); },
         "unavailable: ", WebResult::ConnectionError},
        {"a newer schema",
         [](const std::string& f) {
             { EmbeddedStore(f).Set("c/d", {{"a", 1}}, false); }
             // Opened for both reading and writing, which keeps the existing contents. Output mode
             // alone would empty the database instead of changing one byte in it.
             std::fstream file(f, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(63); // the low byte of the file header's schema version
             file.put(char(9));
         },
         "schema mismatch: ", WebResult::ConnectionError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's backend is closed before its file is removed, so each row starts from
        // the file its prepare step makes.
        engine->SetBackend(nullptr);
        fs::remove(storeFile());
        c.prepare(storeFile());
        BackendSdk& backend = Install();
        std::optional<std::string> status;
        std::optional<BackendResult<DocumentSnapshot>> read;
        backend.CheckDependencies([&](std::string s) { status = s; });
        backend.GetDocument("c/d", [&](auto r) { read = r; });
        auto ping = backend.Ping("", 5);
        ASSERT_TRUE(Until([&] { return ping->done(); }));
        EXPECT_EQ(ping->result(), c.ping);
        EXPECT_EQ(ping->url(), "embedded://backend");
        // A code of 200 stands for success, as with a web request, and 0 means no answer came at
        // all.
        EXPECT_EQ(ping->responseCode(), c.ping == WebResult::Success ? 200 : 0);
        ASSERT_TRUE(Until([&] { return status && read; }));
        // rfind with position 0 only looks at the start, so this is a test for a prefix.
        EXPECT_EQ(status->rfind(c.status, 0), 0u) << *status;
        EXPECT_EQ(read->ok(), c.ping == WebResult::Success);
        if (c.ping != WebResult::Success) {
            EXPECT_EQ(read->error->code, BackendErrorCode::Unavailable);
            EXPECT_NE(ping->error().find(c.status), std::string::npos) << ping->error();
        }
    }
}

TEST_F(EmbeddedBackendTest, AttributionEventsAreKeptWithTheUser) {
    // 26 letters and 6 digits make the 32 characters the SDK asks for.
    const std::string key = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    AttributionSdk::Install(BuiltInAttribution::MakeProvider({}));
    AttributionSdk& sdk = AttributionSdk::GetInstance(key);
    EXPECT_EQ(&AttributionSdk::GetInstance(key), &sdk);
    EmbeddedBackend& backend = Install();
    // Sent before anyone has signed in, so it is kept with an empty user. The later event carries
    // the id, and the earlier one is not filled in afterwards.
    sdk.SendEvent("first_open");
    std::optional<BackendResult<BackendUser>> user;
    backend.SignInAnonymously([&](auto r) { user = r; });
    ASSERT_TRUE(Until([&] { return user.has_value(); }));
    sdk.SendEvent("level_complete");
    engine->SetBackend(nullptr); // finishes the appends

    const auto traced = Events("attribution_event");
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0]["name"], "first_open");
    EXPECT_EQ(traced[0]["user"], "");
    EXPECT_FALSE(traced[0].contains("time")); // traces stay the same from run to run
    EXPECT_EQ(traced[1]["name"], "level_complete");
    EXPECT_EQ(traced[1]["user"], user->value.userId);

    EmbeddedStore store(storeFile());
    auto kept = store.ListEvents("attribution");
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept.value.size(), 2u);
    EXPECT_EQ(kept.value[0].data["name"], "first_open");
    EXPECT_EQ(kept.value[0].data["user"], "");
    EXPECT_EQ(kept.value[1].data["name"], "level_complete");
    EXPECT_EQ(kept.value[1].data["user"], user->value.userId);
    for (const auto& e : kept.value) {
        EXPECT_EQ(e.data["apiKey"], key);
        EXPECT_TRUE(Shaped(e.data["time"].get<std::string>(), "dddd-dd-ddTdd:dd:dd.dddZ")) << e.data.dump();
    }
    // The provider is installed for the whole process, so it is taken out again and later tests do
    // not inherit it.
    AttributionSdk::Install({});
}

TEST(AttributionSdk, KeysOtherThan32UpperCaseLettersAndDigitsAreRefused) {
    // Empty, 31 and 33 characters, then three of the right length with one bad character each: a
    // lower-case letter, a hyphen, and a byte outside ASCII in the last place.
    const std::string bad[] = {"",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
                               "aBCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ-12345",
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\xc3"};
    for (const auto& key : bad) {
        SCOPED_TRACE(key);
        try {
            AttributionSdk::GetInstance(key);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& ex) {
            EXPECT_NE(std::string(ex.what()).find("32 upper-case letters and digits"), std::string::npos);
        }
    }
}

// ---- several processes on one data path ----

namespace {
// Runs body in a forked child that ends with _exit(body()); the parent must hold no engine.
pid_t Fork(const std::function<int()>& body) {
    // The parent gets the child's id, or -1 when the fork fails. A fork copies only the calling
    // thread, so an engine held by the parent would reach the child without its workers.
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // 98 marks an exception and 99 is the starting value. The child leaves through _exit, so it
    // runs neither the rest of the test program nor its exit handlers.
    int rc = 99;
    try {
        rc = body();
    } catch (...) {
        rc = 98;
    }
    ::_exit(rc);
}

// The child's exit code, or -1 when it had to be killed for taking too long.
int Reap(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running, which leaves room for the
    // deadline. A child past it is killed and collected, so no process is left behind.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    // -2 means the child ended through a signal, which keeps a crash apart from an exit code and
    // from the -1 of a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// One read-modify-write transaction driven by frames; the backend's outcome.
BackendResult<bool> Transact(Engine& e, const std::function<void(Transaction&, int64_t)>& write,
                             const std::string& path) {
    std::optional<BackendResult<bool>> result;
    BackendSdk::Current().RunTransaction(
        [&](Transaction& t) {
            t.Get(path, [&t, &write](BackendResult<DocumentSnapshot> r) {
                // A failed read must still end the transaction. One left open would never answer,
                // and the caller would wait until the time limit.
                if (!r.ok()) return t.Fail(*r.error);
                // A missing document counts as 0, so the first increment creates it. write may run
                // again when the backend retries, each time with the value just read.
                write(t, r.value.exists ? r.value.Get("a").get<int64_t>() : 0);
                t.Complete();
            });
        },
        [&](BackendResult<bool> r) { result = r; });
    if (!FramesUntil(e, [&] { return result.has_value(); }))
        return BackendResult<bool>::Fail(BackendErrorCode::Cancelled, "no answer");
    return *result;
}

// Body of one counting process. Returns 0 when all increments were committed, 2 on an error other
// than a conflict and 3 when the tries ran out.
int IncrementTimes(const std::string& dir, int times) {
    Engine e(Options(dir));
    e.SetBackend(std::make_unique<EmbeddedBackend>());
    int done = 0;
    // A transaction that still conflicts after the backend's own attempts comes back as Aborted
    // and is simply tried again here, with at most 20 tries per increment: 800 for 40.
    for (int tries = 0; done < times && tries < times * 20; ++tries) {
        auto r = Transact(
            e,
            [](Transaction& t, int64_t v) {
                t.Set("counters/shared", {{"a", v + 1}}, false);
            },
            "counters/shared");
        if (r.ok())
            ++done;
        else if (r.error->code != BackendErrorCode::Aborted)
            return 2;
    }
    return done == times ? 0 : 3;
}
} // namespace

TEST(EmbeddedBackendProcesses, TwoProcessesLoseNoIncrement) {
    ASSERT_FALSE(Engine::HasCurrent());
    const std::string dir = testfiles::MakeTempDir("embedded_backend_test");
    const int times = 40;
    const pid_t a = Fork([&] { return IncrementTimes(dir, times); });
    const pid_t b = Fork([&] { return IncrementTimes(dir, times); });
    EXPECT_EQ(Reap(a, 120s), 0);
    EXPECT_EQ(Reap(b, 120s), 0);
    EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
    auto doc = store.Get("counters/shared");
    ASSERT_TRUE(doc.ok());
    // 40 increments from each of two processes must give 80. A smaller number would mean that one
    // process overwrote a value it had not read.
    EXPECT_EQ(doc.value.fields["a"], 2 * times);
    fs::remove_all(dir);
}

TEST(EmbeddedBackendProcesses, KilledProcessNeverLeavesAHalfWrittenTransaction) {
    ASSERT_FALSE(Engine::HasCurrent());
    const std::string dir = testfiles::MakeTempDir("embedded_backend_test");
    {
        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        // Both documents start with all four numbers equal, and pairs/y has to exist because the
        // child changes it with an update.
        ASSERT_TRUE(store.Set("pairs/x", {{"a", 0}, {"b", 0}}, false).ok());
        ASSERT_TRUE(store.Set("pairs/y", {{"a", 0}, {"b", 0}}, false).ok());
    }
    // A fixed seed gives the same sequence of kill delays in each run of the test.
    std::mt19937 random(20240501);
    // The highest value a child has reported as committed. It carries over between rounds because
    // each child continues from the stored number.
    int64_t acknowledged = 0;
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Each transaction sets a and b of two documents to one new value, and reports it once
        // committed.
        const pid_t child = Fork([&] {
            ::close(fds[0]);
            Engine e(Options(dir));
            e.SetBackend(std::make_unique<EmbeddedBackend>());
            for (int i = 0; i < 100000; ++i) {
                int64_t written = 0;
                auto r = Transact(
                    e,
                    [&](Transaction& t, int64_t v) {
                        // Set again on each attempt, so after a retry it holds the value that was
                        // finally committed.
                        written = v + 1;
                        // The second document is written in two steps, an update for a and a merge
                        // for b, so a transaction applied only in part would leave the four
                        // numbers unequal.
                        t.Set("pairs/x", {{"a", v + 1}, {"b", v + 1}}, false);
                        t.Update("pairs/y", {{"a", v + 1}});
                        t.Set("pairs/y", {{"b", v + 1}}, true);
                    },
                    "pairs/x");
                if (!r.ok()) return 2;
                // Reported only after the commit has been acknowledged, so whatever the parent
                // reads from the pipe must be found in the store.
                if (::write(fds[1], &written, sizeof written) != sizeof written) return 3;
            }
            return 0;
        });
        ::close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        // Waits for the first report, which makes sure the kill hits a child that is committing
        // and not one that is still starting.
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the child never committed";
        // A random pause of up to 30 milliseconds lets the rounds stop the child at different
        // points of its work.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        int64_t v = 0;
        // The parent has closed its writing end and the child is dead, so the loop ends when the
        // pipe is empty instead of blocking. The last value read is the newest one reported.
        while (::read(fds[0], &v, sizeof v) == sizeof v)
            acknowledged = v;
        ::close(fds[0]);

        EmbeddedStore store(EmbeddedStore::DefaultPath(dir));
        ASSERT_TRUE(store.status().available()) << store.status().ToString();
        auto integrity = store.CheckIntegrity();
        ASSERT_TRUE(integrity.ok()) << integrity.error->ToString();
        auto x = store.Get("pairs/x");
        auto y = store.Get("pairs/y");
        ASSERT_TRUE(x.ok() && y.ok());
        const auto value = x.value.fields["a"];
        EXPECT_EQ(x.value.fields["b"], value);
        EXPECT_EQ(y.value.fields["a"], value);
        EXPECT_EQ(y.value.fields["b"], value);
        // The stored value may be ahead of the reported one, because the child can be killed after
        // a commit but before it writes to the pipe.
        EXPECT_GE(value.get<int64_t>(), acknowledged); // nothing reported as committed was lost
    }
    fs::remove_all(dir);
}
