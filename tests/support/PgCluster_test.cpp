// The PostgreSQL cluster of a ctest run outlives its setup test and serves the cases, and it goes
// with the run even when the run is killed before its cleanup test: at once by its watchdog, or,
// with the watchdog killed too, at the next run's setup.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/PgCluster.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

template <typename Pred> bool Within(std::chrono::seconds limit, Pred pred) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pred();
}

// Running, and not just a zombie nobody has reaped yet.
bool Alive(pid_t pid) {
    const std::string stat = testfiles::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return pid > 0 && paren != std::string::npos && stat.compare(paren, 3, ") Z") != 0;
}

// A shell standing for ctest: it runs the setup test, then waits until it is killed.
class FakeRun {
public:
    explicit FakeRun(const std::string& stateDir) {
        const std::string script = std::string("'") + PINATA_PG_RUN_BINARY + "' start '" + stateDir +
                                   "' >/dev/null && exec sleep 600";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string state = stateDir + "/cluster." + std::to_string(pid_);
        if (Within(std::chrono::seconds(120), [&] { return fs::exists(state); }))
            dir_ = testfiles::ReadAll(state);
    }
    ~FakeRun() { Kill(); }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& dir() const { return dir_; }
    pid_t Pid(const std::string& file) const {
        return static_cast<pid_t>(std::atol(testfiles::ReadAll(dir_ + "/" + file).c_str()));
    }
    bool Serves() const {
        const std::string line = "/usr/lib/postgresql/15/bin/psql -X -At -h '" + dir_ + "' -p " +
                                 testfiles::ReadAll(dir_ + "/port") +
                                 " -U pinata -d postgres -c 'SELECT 1' >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

TEST(PgRun, TheClusterOutlivesItsSetupAndGoesWithTheRunThatWasKilledBeforeItsCleanup) {
    testfiles::TempDir state("pg-run-state");
    FakeRun run(state.path);
    ASSERT_FALSE(run.dir().empty()) << "the setup recorded no cluster";
    EXPECT_TRUE(run.Serves());
    const pid_t postmaster = run.Pid("data/postmaster.pid");
    ASSERT_TRUE(Alive(postmaster));

    run.Kill();
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return !fs::exists(run.dir()); }));
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return !Alive(postmaster); }));
    EXPECT_TRUE(fs::is_empty(state.path)) << "the run's record stays";
}

TEST(PgRun, AClusterWhoseRunAndWatchdogWereKilledIsRemovedAtTheNextSetup) {
    testfiles::TempDir state("pg-run-state");
    FakeRun killed(state.path);
    ASSERT_FALSE(killed.dir().empty());
    const pid_t postmaster = killed.Pid("data/postmaster.pid");
    const pid_t watchdog = killed.Pid("watchdog");
    ASSERT_TRUE(Alive(watchdog));
    kill(watchdog, SIGKILL);
    killed.Kill();
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return !Alive(watchdog); }));
    EXPECT_TRUE(Alive(postmaster)) << "nothing was left to sweep";

    FakeRun next(state.path);
    ASSERT_FALSE(next.dir().empty());
    EXPECT_TRUE(next.Serves());
    EXPECT_FALSE(fs::exists(killed.dir()));
    EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return !Alive(postmaster); }));
    next.Kill();
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] { return !fs::exists(next.dir()); }));
}

} // namespace
