/*
 * Runs pgbench as a child process and takes its figures from the per-transaction logs rather than
 * from the rate pgbench prints. Run makes a fresh directory, starts the child there, sleeps on
 * this process's clock to fire the two callbacks, then waits for the exit. The logs are read only
 * after a clean exit, and the measured window is laid from the earliest transaction start found in
 * them. The callbacks count from the launch instead, so the two windows match only approximately.
 */
#include "bench/server/PgBenchRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/server/ChildProcess.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Row {
    int64_t endUs = 0; // completion, microseconds since the epoch
    int64_t latencyUs = 0;
};

// pgbench's per-transaction log: client_id transaction_no time script_no time_epoch time_us [...].
void ReadLog(const std::string& path, std::vector<Row>& rows) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        // The latency is read as text because pgbench can write a word in its place. A line
        // without all six fields is dropped. Epoch 1700000000 with us 250000 becomes
        // 1700000000250000.
        long long client = 0, txn = 0, script = 0, epoch = 0, us = 0;
        std::string latency;
        if (!(f >> client >> txn >> latency >> script >> epoch >> us)) continue;
        if (latency == "skipped" || latency == "failed") continue;
        rows.push_back({epoch * 1000000 + us, std::atoll(latency.c_str())});
    }
}

} // namespace

PgBenchRun::PgBenchRun(PgBenchTarget target, std::string script, std::string workDir)
    : target_(std::move(target)), script_(std::move(script)), workDir_(std::move(workDir)) {}

PgBenchResult PgBenchRun::Run(int clients, int threads, double warmupSeconds, double seconds,
                              const std::vector<std::string>& variables,
                              const std::function<void()>& onMeasureStart,
                              const std::function<void()>& onMeasureEnd) {
    // Each run of this object gets its own directory, so no earlier log is counted again. mkdir
    // refuses an existing one, so a second object on the same workDir, which also begins at 1,
    // throws here.
    const std::string dir = workDir_ + "/pgbench-" + std::to_string(++runs_);
    if (mkdir(dir.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + dir);
    // -T takes whole seconds: 1.5 + 10 rounds up to 12, and one more makes 13. The spare time
    // covers connecting, since the window opens only with the first transaction.
    const int duration = static_cast<int>(std::ceil(warmupSeconds + seconds)) + 1;
    // -n skips the vacuum of pgbench's standard tables, which a custom script need not have. -j is
    // held between 1 and the client count, so 8 threads for 4 clients become 4.
    std::vector<std::string> argv = {target_.pgbench,
                                     "-n",
                                     "-h",
                                     target_.host,
                                     "-p",
                                     std::to_string(target_.port),
                                     "-U",
                                     target_.user,
                                     "-c",
                                     std::to_string(clients),
                                     "-j",
                                     std::to_string(std::max(1, std::min(threads, clients))),
                                     "-T",
                                     std::to_string(duration),
                                     "-M",
                                     "prepared",
                                     "-f",
                                     script_,
                                     "-l",
                                     "--log-prefix=" + dir + "/txn"};
    for (const std::string& v : variables) {
        argv.push_back("-D");
        argv.push_back(v);
    }
    argv.push_back(target_.database);
    PgBenchResult result;
    for (const std::string& a : argv)
        result.command += (result.command.empty() ? "" : " ") + a;

    const std::string outFile = dir + "/output.txt";
    const pid_t pid = ChildProcess::Start(argv, outFile);
    const auto started = std::chrono::steady_clock::now();
    auto at = [&](double s) { return started + std::chrono::milliseconds(static_cast<int64_t>(s * 1000)); };
    std::this_thread::sleep_until(at(warmupSeconds));
    if (onMeasureStart) onMeasureStart();
    std::this_thread::sleep_until(at(warmupSeconds + seconds));
    if (onMeasureEnd) onMeasureEnd();
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child; RUSAGE_CHILDREN would add up every child waited for
    // so far.
    wait4(pid, &status, 0, &usage);
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string output = ReadAll(outFile);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pgbench failed (" + result.command + "):\n" + output);
    std::smatch m;
    if (std::regex_search(output, m, std::regex(R"(tps = ([0-9.]+))"))) result.reportedTps = std::stod(m[1]);

    std::vector<Row> rows;
    if (DIR* d = opendir(dir.c_str())) {
        // The prefix takes the log file of each pgbench thread and passes over output.txt.
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("txn.", 0) == 0) ReadLog(dir + "/" + e->d_name, rows);
        closedir(d);
    }
    if (rows.empty()) throw std::runtime_error("pgbench logged no transaction:\n" + output);
    // The files are appended one after another, so rows are not in time order and the earliest
    // start needs a full pass.
    int64_t first = std::numeric_limits<int64_t>::max();
    for (const Row& r : rows)
        first = std::min(first, r.endUs - r.latencyUs);
    const int64_t from = first + static_cast<int64_t>(warmupSeconds * 1e6);
    const int64_t to = from + static_cast<int64_t>(seconds * 1e6);
    for (const Row& r : rows) {
        // A transaction counts only when it both starts and ends in the window. With a 1 s warm-up
        // and 10 s measured, one running from 0.9 s to 1.1 s after the first start is left out.
        if (r.endUs - r.latencyUs < from || r.endUs > to) continue;
        ++result.transactions;
        result.latency.Add(static_cast<uint32_t>(r.latencyUs));
    }
    result.tps = static_cast<double>(result.transactions) / seconds;
    return result;
}
