#include "tests/support/PgCluster.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
} // namespace

PgCluster::PgCluster() {
    dir_ = MakeDir("pinata-pg");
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
    port_ = FreePort();
    Start();

    // The watchdog: a shell that waits for this process's end of the pipe to close, which happens
    // at exit or at a crash, and then stops the cluster and removes its directory.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string stop = (IsRoot() ? "runuser -u " + std::string(kUser) + " -- " : std::string()) + kBin +
                             "pg_ctl -D " + Quote(dir_ + "/data") + " -m immediate -w stop";
    const std::string script = "read _; " + stop + " >/dev/null 2>&1; rm -rf " + Quote(dir_);
    watchdog_ = fork();
    if (watchdog_ == 0) {
        setsid();
        dup2(fds[0], 0);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    watchdogPipe_ = fds[1];
}

PgCluster::~PgCluster() {
    if (running_)
        Shell(std::string(kBin) + "pg_ctl -D " + Quote(dir_ + "/data") + " -m fast -w stop", true,
              "/dev/null");
    if (watchdogPipe_ >= 0) close(watchdogPipe_);
    if (watchdog_ > 0) waitpid(watchdog_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

PgCluster& PgCluster::Shared() {
    static std::unique_ptr<PgCluster> cluster = std::make_unique<PgCluster>();
    return *cluster;
}

void PgCluster::Start() {
    const std::string log = dir_ + "/setup.log";
    const std::string options =
        "-p " + std::to_string(port_) + " -k " + dir_ +
        " -c listen_addresses=127.0.0.1 -c max_connections=200 -c shared_buffers=32MB";
    if (Shell(std::string(kBin) + "pg_ctl -D " + Quote(dir_ + "/data") + " -l " +
                  Quote(dir_ + "/server.log") + " -o " + Quote(options) + " -w -t 60 start",
              true, log) != 0)
        throw std::runtime_error("the test cluster did not start: " + Tail(ReadFile(log)) + "\n" +
                                 Tail(ReadFile(dir_ + "/server.log")));
    running_ = true;
}

void PgCluster::Stop() {
    const std::string log = dir_ + "/setup.log";
    if (Shell(std::string(kBin) + "pg_ctl -D " + Quote(dir_ + "/data") + " -m fast -w stop", true, log) != 0)
        throw std::runtime_error("the test cluster did not stop: " + Tail(ReadFile(log)));
    running_ = false;
}

std::string PgCluster::Url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&port=" + std::to_string(port_) + "&user=pinata";
}

std::string PgCluster::CreateDatabase() {
    const std::string name = "test" + std::to_string(++createdDatabases_);
    const std::string log = dir_ + "/createdb.log";
    if (Shell(std::string(kBin) + "createdb -h " + Quote(dir_) + " -p " + std::to_string(port_) +
                  " -U pinata " + name,
              false, log) != 0)
        throw std::runtime_error("createdb failed: " + Tail(ReadFile(log)));
    return Url(name);
}

std::string PgCluster::Sql(const std::string& database, const std::string& sql) const {
    const std::string out = dir_ + "/psql.out";
    std::remove(out.c_str());
    if (Shell(std::string(kBin) + "psql -X -q -At -v ON_ERROR_STOP=1 -h " + Quote(dir_) + " -p " +
                  std::to_string(port_) + " -U pinata -d " + Quote(database) + " -c " + Quote(sql),
              false, out) != 0)
        throw std::runtime_error("psql failed: " + Tail(ReadFile(out)));
    std::string text = ReadFile(out);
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
    std::vector<std::string> args = {Binary(), "--listen", "127.0.0.1:0", "--token-key", options_.tokenKeyFile,
                                     "--operator-key", options_.operatorKeyFile, "--pool", "4", "--threads", "2",
                                     "--rate-limit", "0", "--signup-limit", "0"};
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
    int guard[2];
    if (pipe2(guard, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string pid = std::to_string(pid_);
    const std::string script =
        "read _; grep -q pinata-server /proc/" + pid + "/cmdline 2>/dev/null && kill -9 " + pid;
    const pid_t watchdog = fork();
    if (watchdog == 0) {
        setsid();
        dup2(guard[0], 0);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(guard[0]);
    guardPipe_ = guard[1];
    guard_ = watchdog;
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
