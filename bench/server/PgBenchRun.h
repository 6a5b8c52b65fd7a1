#pragma once
// pgbench on the service's own cluster with a script doing the SQL work the service does for one
// transaction: the measure the service is held against, taken in the same run.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/server/LatencyLog.h"

struct PgBenchTarget {
    std::string pgbench; // the program
    std::string host;    // a host or the cluster's socket directory
    int port = 5432;
    std::string user;
    std::string database;
};

struct PgBenchResult {
    double tps = 0;         // transactions completed in the measured window, per second
    double reportedTps = 0; // pgbench's own figure, over its whole run
    int64_t transactions = 0;
    LatencyLog latency;
    double cpuSeconds = 0; // pgbench's own, over its whole run
    double wallSeconds = 0;
    std::string command;
};

class PgBenchRun {
public:
    // script: the pgbench script file; workDir: where its output and transaction logs go.
    PgBenchRun(PgBenchTarget target, std::string script, std::string workDir);

    // clients connections on `threads` threads for warmup + seconds; the window after the warm-up
    // is measured, as the load client measures its own. Throws std::runtime_error with pgbench's
    // output when it fails.
    // The callbacks run about when the measured window begins and ends (for CPU samples).
    PgBenchResult Run(int clients, int threads, double warmupSeconds, double seconds,
                      const std::vector<std::string>& variables, const std::function<void()>& onMeasureStart,
                      const std::function<void()>& onMeasureEnd);

private:
    PgBenchTarget target_;
    std::string script_;
    std::string workDir_;
    int runs_ = 0;
};
