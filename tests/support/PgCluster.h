#pragma once
// A throwaway PostgreSQL cluster for the tests that need one, and a pinata-server process started
// against it. A cluster lives in its own temp dir under /tmp (unix socket in that dir, a random free
// port) and is removed with it; a watchdog removes it too when the test program dies. initdb refuses
// root: as root the cluster runs as the system user pinata-pg (made when missing). Anything that
// keeps a cluster or a server from starting throws std::runtime_error with the reason, so a test
// fails with it instead of skipping.
//
// Under ctest one cluster serves the whole run: a setup test starts it (pinata_pg_run start) and a
// cleanup test removes it, and the cases that use it find it through PINATA_PG_RUN
// (tests/CMakeLists.txt). Without that variable a test program starts a cluster of its own.
#include <string>
#include <vector>

#include <sys/types.h>

class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // The cluster of this ctest run when PINATA_PG_RUN names one, else one of this program's own
    // started on first use; removed at exit (the run's one only loses the databases made here).
    // A test that stops PostgreSQL makes a PgCluster of its own instead.
    static PgCluster& Shared();

    // The ctest fixture: "start STATE_DIR" starts the run's cluster and records it there for the
    // ctest process that runs it, "stop STATE_DIR" removes it; returns the exit code.
    static int RunFixture(int argc, char** argv);

    // A new, empty database of its own; returns its connection URL (libpq form).
    std::string CreateDatabase();
    std::string Url(const std::string& database) const;
    // Runs SQL with psql on a database and returns what it printed (unaligned, tuples only).
    std::string Sql(const std::string& database, const std::string& sql) const;

    void Stop();  // fast shutdown: connections are cut (not on the run's cluster: throws)
    void Start(); // on the same port and data

    int port() const { return port_; }
    const std::string& dir() const { return dir_; }

private:
    struct Attached {};
    PgCluster(Attached, std::string dir, int port);
    PgCluster(const char* prefix, std::string settings);
    void StartOnce();

    std::string dir_;
    int port_ = 0;
    std::string settings_;  // server settings, "-c name=value ..."
    bool attached_ = false; // the run's cluster: not ours to stop
    bool keep_ = false;     // handed over to the run: outlives this process
    int createdDatabases_ = 0;
    std::vector<std::string> databases_;
    int watchdogPipe_ = -1;
    pid_t watchdog_ = -1;
    bool running_ = false;
};

// pinata-server on 127.0.0.1 and a free port, with key files of its own (mode 0600) unless given,
// 4 connections per database, 2 network threads and no rate limits (extraArgs come later and win).
class ServerProcess {
public:
    struct Options {
        std::vector<std::string> databases; // connection URLs; the first holds the configuration
        std::vector<std::string> extraArgs; // further flags, e.g. {"--rate-limit", "5"}
        std::string tokenKeyFile;           // empty: made here
        std::string operatorKeyFile;        // empty: made here
    };
    explicit ServerProcess(Options options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& url() const { return url_; } // "http://127.0.0.1:PORT"
    int port() const;
    const std::string& tokenKeyFile() const { return options_.tokenKeyFile; }
    const std::string& operatorKeyFile() const { return options_.operatorKeyFile; }
    std::string operatorKey() const;
    std::string tokenKey() const;
    // What the server wrote on stderr so far.
    std::string Log() const;

    void Kill();    // SIGKILL, as a crash would
    void Stop();    // SIGTERM and wait
    void Restart(); // again with the same options (on a new port: read url() again)

    // Runs pinata-server with these arguments until it exits; returns its exit code and its stderr.
    static int RunToExit(const std::vector<std::string>& args, std::string* log);
    static std::string Binary();

private:
    void Launch();
    void ReleaseGuard();

    Options options_;
    std::string dir_;
    std::string url_;
    pid_t pid_ = -1;
    int launches_ = 0;
    int guardPipe_ = -1;
    pid_t guard_ = -1;
};
