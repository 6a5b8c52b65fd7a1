#include "tests/support/PgCluster.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PINATA_SERVER_BINARY
#define PINATA_SERVER_BINARY "pinata-server"
#endif

namespace {
const char* const kBin = "/usr/lib/postgresql/15/bin/";
const char* const kUser = "pinata-pg";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Tail(const std::string& text, size_t n = 1500) {
    return text.size() > n ? "..." + text.substr(text.size() - n) : text;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool IsRoot() {
    return geteuid() == 0;
}

// Runs a command line through the shell, its output into `log`; as root, as pinata-pg when asked.
int Shell(const std::string& command, bool asClusterUser, const std::string& log) {
    std::string line =
        asClusterUser && IsRoot() ? "runuser -u " + std::string(kUser) + " -- " + command : command;
    line += " >>" + Quote(log) + " 2>&1";
    const int rc = std::system(line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    }
    const int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string MakeDir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed for " + tmpl + ": " + std::strerror(errno));
    return tmpl;
}

// A shell, in a session of its own, that runs `script` once this process's end of a pipe closes:
// at exit or at a crash. Returns the shell's pid and that end.
std::pair<pid_t, int> AtExitShell(const std::string& script) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string line = "read _; " + script;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(fds[0], 0);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    return {pid, fds[1]};
}

void WriteKey(const std::string& path, size_t bytes) {
    std::random_device rd;
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string key;
    for (size_t i = 0; i < bytes; ++i)
        key += kAlphabet[rd() % 64];
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
        throw std::runtime_error("cannot write the key file " + path);
    ::close(fd);
}

const char* const kRunEnv = "PINATA_PG_RUN";
const char* const kRunPrefix = "pinata-pg-run";

std::string PgCtl(const std::string& dir, const std::string& args) {
    return std::string(kBin) + "pg_ctl -D " + Quote(dir + "/data") + " " + args;
}

// "pid start-time" of a live process, empty when it is gone: a pid alone may have been reused.
std::string Identity(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return "";
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::to_string(pid) + " " + field;
}

std::string StateFile(const std::string& stateDir, pid_t ctest) {
    return stateDir + "/cluster." + std::to_string(ctest);
}

void WriteAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".new";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

// Stops a run's cluster at once and removes it with what recorded it.
void RemoveRunCluster(const std::string& dir) {
    Shell(PgCtl(dir, "-m immediate -w stop"), true, "/dev/null");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The clusters of ctest runs that ended without their cleanup (killed, or their watchdog was).
void SweepStaleRuns(const std::string& stateDir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(std::string(kRunPrefix) + ".", 0) != 0) continue;
        const std::string dir = entry.path().string();
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0) continue;
        const std::string owner = ReadFile(dir + "/owner");
        if (owner.empty()) {
            // Not recorded yet: being set up now, unless that was long ago.
            if (time(nullptr) - st.st_mtime > 3600) RemoveRunCluster(dir);
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::atol(owner.c_str()));
        if (Identity(pid) != owner) RemoveRunCluster(dir);
    }
    for (const auto& entry : fs::directory_iterator(stateDir, ec)) {
        const std::string dir = ReadFile(entry.path().string());
        if (!dir.empty() && !fs::exists(dir + "/owner")) fs::remove(entry.path(), ec);
    }
}

// Stays behind the setup test: when the ctest process that ran it ends without the cleanup test
// (killed, or stopped at a failure), the cluster goes with it.
void StartRunWatchdog(const std::string& dir, const std::string& state, pid_t ctest,
                      const std::string& owner) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (child > 0) {
        waitpid(child, nullptr, 0);
        return;
    }
    // A grandchild of its own session: ctest waits for neither it nor its output.
    setsid();
    if (fork() != 0) _exit(0);
    const int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    close_range(3, ~0u, 0);
    std::ofstream(dir + "/watchdog") << getpid();
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, ctest, 0));
    for (;;) {
        if (!std::filesystem::exists(dir + "/owner")) _exit(0); // the cleanup test removed it
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            if (poll(&p, 1, 2000) > 0) break;
        } else {
            if (Identity(ctest) != owner) break;
            sleep(2);
        }
    }
    std::remove(state.c_str());
    RemoveRunCluster(dir);
    _exit(0);
}
} // namespace

PgCluster::PgCluster() : PgCluster("pinata-pg", "-c max_connections=200") {}

PgCluster::PgCluster(const char* prefix, std::string settings) : settings_(std::move(settings)) {
    dir_ = MakeDir(prefix);
    const std::string log = dir_ + "/setup.log";
    if (IsRoot()) {
        if (!getpwnam(kUser) &&
            Shell("useradd --system --no-create-home " + std::string(kUser), false, log) != 0)
            throw std::runtime_error("cannot create the user pinata-pg for the test cluster: " +
                                     Tail(ReadFile(log)));
        if (Shell("chown " + std::string(kUser) + " " + Quote(dir_), false, log) != 0)
            throw std::runtime_error("cannot hand " + dir_ + " to pinata-pg: " + Tail(ReadFile(log)));
    }
    if (Shell(std::string(kBin) + "initdb -D " + Quote(dir_ + "/data") +
                  " -U pinata --auth=trust -E UTF8 --no-sync",
              true, log) != 0)
        throw std::runtime_error("initdb failed (is postgresql-15 installed?): " + Tail(ReadFile(log)));
    // A port picked free can be taken before the cluster binds it (another cluster starting at
    // the same time): then another one.
    for (int attempt = 1;; ++attempt) {
        port_ = FreePort();
        try {
            Start();
            break;
        } catch (const std::runtime_error&) {
            const std::string server = ReadFile(dir_ + "/server.log");
            if (attempt == 5 || server.find("could not bind") == std::string::npos) throw;
        }
    }

    // The watchdog stops the cluster and removes its directory when this process ends.
    const std::string stop = (IsRoot() ? "runuser -u " + std::string(kUser) + " -- " : std::string()) +
                             PgCtl(dir_, "-m immediate -w stop");
    std::tie(watchdog_, watchdogPipe_) = AtExitShell(stop + " >/dev/null 2>&1; rm -rf " + Quote(dir_));
}

PgCluster::PgCluster(Attached, std::string dir, int port)
    : dir_(std::move(dir)), port_(port), attached_(true) {}

PgCluster::~PgCluster() {
    if (attached_) {
        // The run's cluster stays for the other tests; what this program made there goes.
        for (const auto& name : databases_)
            Shell(std::string(kBin) + "dropdb --if-exists --force -h " + Quote(dir_) + " -p " +
                      std::to_string(port_) + " -U pinata " + name,
                  false, "/dev/null");
        return;
    }
    if (keep_) {
        // The watchdog's shell is told nothing: it reads end-of-file only when this process ends,
        // so it is ended here, and the run's own watchdog takes over.
        if (watchdog_ > 0) kill(watchdog_, SIGKILL);
    } else if (running_) {
        Shell(PgCtl(dir_, "-m fast -w stop"), true, "/dev/null");
    }
    if (watchdogPipe_ >= 0) close(watchdogPipe_);
    if (watchdog_ > 0) waitpid(watchdog_, nullptr, 0);
    if (keep_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

PgCluster& PgCluster::Shared() {
    static std::unique_ptr<PgCluster> cluster = [] {
        const char* run = std::getenv(kRunEnv);
        if (!run || !*run) return std::make_unique<PgCluster>();
        // ctest runs each case itself: the state file is named after the ctest process.
        const std::string state = StateFile(run, getppid());
        const std::string dir = ReadFile(state);
        const int port = std::atoi(ReadFile(dir + "/port").c_str());
        if (dir.empty() || port <= 0)
            throw std::runtime_error(std::string(kRunEnv) + " is set but " + state +
                                     " names no running cluster: run the case through ctest, or "
                                     "unset it for a cluster of the program's own");
        return std::unique_ptr<PgCluster>(new PgCluster(Attached{}, dir, port));
    }();
    return *cluster;
}

int PgCluster::RunFixture(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
        std::fprintf(stderr, "usage: %s start|stop STATE_DIR\n", argv[0]);
        return 2;
    }
    const std::string stateDir = argv[2];
    const pid_t ctest = getppid();
    const std::string state = StateFile(stateDir, ctest);
    try {
        if (std::string(argv[1]) == "stop") {
            const std::string dir = ReadFile(state);
            std::remove(state.c_str());
            if (dir.empty()) {
                std::printf("no cluster recorded in %s\n", state.c_str());
                return 0;
            }
            // The owner file first: the watchdog leaves once it is gone.
            std::filesystem::remove(dir + "/owner");
            const std::string log = dir + "/setup.log";
            if (Shell(PgCtl(dir, "-m fast -w -t 30 stop"), true, log) != 0)
                Shell(PgCtl(dir, "-m immediate -w stop"), true, log);
            std::filesystem::remove_all(dir);
            std::printf("removed the cluster in %s\n", dir.c_str());
            return 0;
        }
        std::filesystem::create_directories(stateDir);
        SweepStaleRuns(stateDir);
        const std::string owner = Identity(ctest);
        // Every case of a parallel run connects here: ctest -j up to twice the cores, each case
        // with up to three servers of 4 connections a database, plus psql and createdb. No
        // fsync: it makes each dropped database cost a slow checkpoint, and the cluster does not
        // outlive the run anyway.
        PgCluster cluster(kRunPrefix, "-c max_connections=1000 -c fsync=off");
        WriteAtomically(cluster.dir() + "/port", std::to_string(cluster.port()));
        WriteAtomically(cluster.dir() + "/owner", owner);
        cluster.keep_ = true;
        StartRunWatchdog(cluster.dir(), state, ctest, owner);
        WriteAtomically(state, cluster.dir());
        std::printf("cluster in %s on port %d for ctest %d\n", cluster.dir().c_str(), cluster.port(),
                    static_cast<int>(ctest));
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s\n", ex.what());
        return 1;
    }
}

void PgCluster::Start() {
    if (attached_) throw std::runtime_error("the run's shared cluster is not this test's to start");
    const std::string log = dir_ + "/setup.log";
    const std::string options = "-p " + std::to_string(port_) + " -k " + dir_ +
                                " -c listen_addresses=127.0.0.1 -c shared_buffers=32MB " + settings_;
    if (Shell(PgCtl(dir_, "-l " + Quote(dir_ + "/server.log") + " -o " + Quote(options) + " -w -t 60 start"),
              true, log) != 0)
        throw std::runtime_error("the test cluster did not start: " + Tail(ReadFile(log)) + "\n" +
                                 Tail(ReadFile(dir_ + "/server.log")));
    running_ = true;
}

void PgCluster::Stop() {
    if (attached_)
        throw std::runtime_error("a test that stops PostgreSQL needs a cluster of its own: the run's "
                                 "shared one serves the other tests meanwhile (tests/CMakeLists.txt "
                                 "keeps such cases off it)");
    const std::string log = dir_ + "/setup.log";
    if (Shell(PgCtl(dir_, "-m fast -w stop"), true, log) != 0)
        throw std::runtime_error("the test cluster did not stop: " + Tail(ReadFile(log)));
    running_ = false;
}

std::string PgCluster::Url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&port=" + std::to_string(port_) + "&user=pinata";
}

std::string PgCluster::CreateDatabase() {
    // Named after this process: many programs make theirs on the run's cluster at once. A name
    // left by a process that is gone and had this pid is passed over.
    const std::string log = dir_ + "/createdb." + std::to_string(getpid()) + ".log";
    for (int attempt = 0;; ++attempt) {
        const std::string name =
            "test_" + std::to_string(getpid()) + "_" + std::to_string(++createdDatabases_);
        std::remove(log.c_str());
        if (Shell(std::string(kBin) + "createdb -h " + Quote(dir_) + " -p " + std::to_string(port_) +
                      " -U pinata " + name,
                  false, log) == 0) {
            std::remove(log.c_str());
            databases_.push_back(name);
            return Url(name);
        }
        if (attempt == 20 || ReadFile(log).find("already exists") == std::string::npos)
            throw std::runtime_error("createdb failed: " + Tail(ReadFile(log)));
    }
}

std::string PgCluster::Sql(const std::string& database, const std::string& sql) const {
    const std::string out = dir_ + "/psql." + std::to_string(getpid()) + ".out";
    std::remove(out.c_str());
    if (Shell(std::string(kBin) + "psql -X -q -At -v ON_ERROR_STOP=1 -h " + Quote(dir_) + " -p " +
                  std::to_string(port_) + " -U pinata -d " + Quote(database) + " -c " + Quote(sql),
              false, out) != 0)
        throw std::runtime_error("psql failed: " + Tail(ReadFile(out)));
    std::string text = ReadFile(out);
    std::remove(out.c_str());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string ServerProcess::Binary() {
    return PINATA_SERVER_BINARY;
}

ServerProcess::ServerProcess(Options options) : options_(std::move(options)) {
    dir_ = MakeDir("pinata-server");
    if (options_.tokenKeyFile.empty()) {
        options_.tokenKeyFile = dir_ + "/token.key";
        WriteKey(options_.tokenKeyFile, 48);
    }
    if (options_.operatorKeyFile.empty()) {
        options_.operatorKeyFile = dir_ + "/operator.key";
        WriteKey(options_.operatorKeyFile, 32);
    }
    Launch();
}

ServerProcess::~ServerProcess() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string ServerProcess::operatorKey() const {
    return ReadFile(options_.operatorKeyFile);
}
std::string ServerProcess::tokenKey() const {
    return ReadFile(options_.tokenKeyFile);
}
std::string ServerProcess::Log() const {
    std::string all;
    for (int i = 1; i <= launches_; ++i)
        all += ReadFile(dir_ + "/stderr." + std::to_string(i) + ".log");
    return all;
}

int ServerProcess::port() const {
    return std::atoi(url_.substr(url_.rfind(':') + 1).c_str());
}

void ServerProcess::Launch() {
    // Tests send from one address: no rate limits unless a test asks for them (extraArgs win).
    std::vector<std::string> args = {Binary(),
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--token-key",
                                     options_.tokenKeyFile,
                                     "--operator-key",
                                     options_.operatorKeyFile,
                                     "--pool",
                                     "4",
                                     "--threads",
                                     "2",
                                     "--rate-limit",
                                     "0",
                                     "--signup-limit",
                                     "0"};
    for (const auto& d : options_.databases) {
        args.push_back("--database");
        args.push_back(d);
    }
    args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    const std::string errPath = dir_ + "/stderr." + std::to_string(++launches_) + ".log";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The server goes with the test program: a watchdog kills it once this process's end of the
    // pipe closes, at exit or at a crash. (A parent-death signal would follow the starting thread.)
    const std::string pid = std::to_string(pid_);
    std::tie(guard_, guardPipe_) =
        AtExitShell("grep -q pinata-server /proc/" + pid + "/cmdline 2>/dev/null && kill -9 " + pid);
    close(out[1]);
    // The first line on stdout says where it listens.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0 || line.find('\n') == std::string::npos) {
        Kill();
        throw std::runtime_error("pinata-server did not start (" + Binary() +
                                 "): " + Tail(ReadFile(errPath)));
    }
    url_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
}

void ServerProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ReleaseGuard();
}

void ServerProcess::ReleaseGuard() {
    if (guardPipe_ >= 0) close(guardPipe_);
    guardPipe_ = -1;
    if (guard_ > 0) waitpid(guard_, nullptr, 0);
    guard_ = -1;
}

void ServerProcess::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A server that does not stop in time is killed: a test never hangs on it.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            ReleaseGuard();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
}

void ServerProcess::Restart() {
    Stop();
    Launch();
}

int ServerProcess::RunToExit(const std::vector<std::string>& args, std::string* log) {
    const std::string dir = MakeDir("pinata-server-run");
    // A server that starts after all is stopped: a test never hangs on it.
    std::string line = "timeout -s KILL 60 ";
    line += Quote(Binary());
    for (const auto& a : args) {
        line += ' ';
        line += Quote(a);
    }
    line += " </dev/null >/dev/null 2>";
    line += Quote(dir + "/stderr.log");
    const int rc = std::system(line.c_str());
    if (log) *log = ReadFile(dir + "/stderr.log");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
}
