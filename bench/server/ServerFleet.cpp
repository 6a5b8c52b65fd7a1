/*
 * Starts server processes one at a time, learns each port by polling the log file the child writes
 * to, and ends them together. An instance joins the list before its address is known, so Stop or
 * the destructor still ends it when Start throws. A pid of -1 marks a process already waited for,
 * which must not be signalled again.
 */
#include "bench/server/ServerFleet.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/server/ChildProcess.h"
#include "bench/server/ProcessCpu.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the last 1500 bytes, so a long log does not swamp the exception's message.
std::string Tail(const std::string& text) {
    return text.size() > 1500 ? "..." + text.substr(text.size() - 1500) : text;
}

} // namespace

ServerFleet::ServerFleet(std::string binary, std::vector<std::string> args, std::string logDir)
    : binary_(std::move(binary)), args_(std::move(args)), logDir_(std::move(logDir)) {}

ServerFleet::~ServerFleet() {
    Stop();
}

void ServerFleet::Start(const std::vector<std::string>& cpuSets) {
    for (const std::string& cpus : cpuSets) {
        Instance inst;
        inst.cpus = cpus;
        // Stop does not reset the counter, so a later Start writes to new log names.
        inst.logFile = logDir_ + "/server-" + std::to_string(++started_) + ".log";
        std::vector<std::string> argv = {binary_};
        argv.insert(argv.end(), args_.begin(), args_.end());
        argv.push_back("--listen");
        argv.push_back("127.0.0.1:0");
        inst.pid = ChildProcess::Start(argv, inst.logFile, cpus);
        // The list holds a copy, so from here on the port and pid are set through
        // instances_.back().
        instances_.push_back(inst);

        // The first line names the port: "listening on http://127.0.0.1:PORT".
        static const std::regex kListening(R"(listening on http://127\.0\.0\.1:(\d+))");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::smatch m;
        for (;;) {
            const std::string text = ReadAll(inst.logFile);
            if (std::regex_search(text, m, kListening)) {
                instances_.back().port = static_cast<uint16_t>(std::stoi(m[1]));
                break;
            }
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. Once it returns the pid, the
            // child is reaped and the kernel may reuse the number, hence the -1 below.
            const bool ended = waitpid(inst.pid, &status, WNOHANG) == inst.pid;
            if (ended) instances_.back().pid = -1;
            if (ended || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error(binary_ + (ended ? " ended" : " printed no address in 30 s") +
                                         "; its output:\n" + Tail(text));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void ServerFleet::Stop() {
    // All are signalled before any is waited for, so they shut down side by side.
    for (Instance& inst : instances_)
        if (inst.pid > 0) kill(inst.pid, SIGTERM);
    for (Instance& inst : instances_) {
        if (inst.pid <= 0) continue;
        // The 10 s count from this instance's turn. SIGKILL cannot be caught, so the blocking wait
        // after it is for a process already condemned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(inst.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(inst.pid, SIGKILL);
                waitpid(inst.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        inst.pid = -1;
    }
    instances_.clear();
}

double ServerFleet::CpuSeconds() const {
    double total = 0;
    for (const Instance& inst : instances_)
        if (inst.pid > 0) total += ProcessCpu::CpuSeconds(inst.pid, false);
    return total;
}
