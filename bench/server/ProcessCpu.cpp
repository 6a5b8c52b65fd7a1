/*
 * Sets thread affinity and reads CPU times from Linux's /proc, keeping no state between calls.
 * Pinning, counting and per-core times share one list parser; process times and the search for
 * children share one reader of the stat file. The times are running totals, so the use over a
 * period is the difference of two readings.
 */
#include "bench/server/ProcessCpu.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// "4-7" sets four cores and "1,3" two. Empty text, "7-4", "2x" and "1,,3" are refused. On false
// the set may be partly filled and must not be used.
bool ParseList(const std::string& cpus, cpu_set_t& set) {
    CPU_ZERO(&set);
    std::stringstream in(cpus);
    std::string part;
    bool any = false;
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const long first = std::strtol(part.c_str(), &end, 10);
        long last = first;
        if (end == part.c_str()) return false;
        if (*end == '-') {
            const char* from = end + 1;
            last = std::strtol(from, &end, 10);
            if (end == from) return false;
        }
        // The range is checked before any CPU_SET, which must stay inside the set. A number too
        // long for strtol comes back as LONG_MAX and is caught here too.
        if (*end != '\0' || first < 0 || last < first || last >= CPU_SETSIZE) return false;
        for (long c = first; c <= last; ++c)
            CPU_SET(static_cast<int>(c), &set);
        any = true;
    }
    return any;
}

// Fields of /proc/<pid>/stat after the command name, which may itself hold spaces and parentheses.
std::vector<std::string> StatFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> fields;
    const size_t close = line.rfind(')');
    // A process that has ended leaves the line empty, so callers get no fields and must check the
    // size before indexing.
    if (close == std::string::npos) return fields;
    std::stringstream rest(line.substr(close + 1));
    std::string f;
    while (rest >> f)
        fields.push_back(f);
    return fields; // [0] state, [1] ppid, ..., [11] utime, [12] stime, [13] cutime, [14] cstime
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
    std::vector<pid_t> ids;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir) return ids;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(dir);
    return ids;
}

} // namespace

bool ProcessCpu::Pin(pid_t pid, const std::string& cpus, std::string* problem) {
    cpu_set_t set;
    if (!ParseList(cpus, set)) {
        if (problem) *problem = "not a list of cores: \"" + cpus + "\"";
        return false;
    }
    // sched_setaffinity acts on a single thread, so each one listed is pinned in turn. Without a
    // thread list the pid itself is tried, and the kernel's answer becomes the reason reported.
    std::vector<pid_t> threads = ThreadsOf(pid);
    if (threads.empty()) threads.push_back(pid);
    for (pid_t t : threads) {
        if (sched_setaffinity(t, sizeof set, &set) != 0) {
            if (problem)
                *problem = "cannot pin " + std::to_string(t) + " to " + cpus + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool ProcessCpu::PinTree(pid_t pid, const std::string& cpus, std::string* problem) {
    // The parent goes first: a child forked after this inherits its cores, even if the listing
    // below misses it.
    if (!Pin(pid, cpus, problem)) return false;
    for (pid_t child : ChildrenOf(pid))
        Pin(child, cpus, nullptr); // a worker that ended meanwhile is no reason to stop
    return true;
}

int ProcessCpu::CountCpus(const std::string& cpus) {
    cpu_set_t set;
    return ParseList(cpus, set) ? CPU_COUNT(&set) : 0;
}

double ProcessCpu::CpuSeconds(pid_t pid, bool children) {
    static const double kTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
    auto own = [](pid_t p) {
        std::vector<std::string> f = StatFields(p);
        // Index 12 needs 13 fields; a process that is gone counts as 0. At 100 ticks a second,
        // utime 150 and stime 50 give 2.0 s.
        if (f.size() < 13) return 0.0;
        return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / kTicks;
    };
    double total = own(pid);
    if (children) {
        for (pid_t c : ChildrenOf(pid))
            total += own(c);
        // Workers that ended and were waited for count in the parent's cutime and cstime.
        std::vector<std::string> f = StatFields(pid);
        if (f.size() >= 15) total += (std::atof(f[13].c_str()) + std::atof(f[14].c_str())) / kTicks;
    }
    return total;
}

std::vector<pid_t> ProcessCpu::ChildrenOf(pid_t pid) {
    std::vector<pid_t> kids;
    DIR* dir = opendir("/proc");
    if (!dir) return kids;
    while (dirent* e = readdir(dir)) {
        // Only the numeric names in /proc are processes. The match is on the direct parent, so
        // grandchildren are not included.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        std::vector<std::string> f = StatFields(p);
        if (f.size() > 1 && std::atoi(f[1].c_str()) == pid) kids.push_back(p);
    }
    closedir(dir);
    return kids;
}

double ProcessCpu::CoreBusySeconds(const std::string& cpus) {
    static const double kTicks = static_cast<double>(sysconf(_SC_CLK_TCK));
    cpu_set_t set;
    if (!ParseList(cpus, set)) return 0;
    std::ifstream in("/proc/stat");
    std::string line;
    double busy = 0;
    while (std::getline(in, line)) {
        // The digit after "cpu" tells a core's line from the total line, which would count every
        // core again.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream f(line.substr(3));
        int cpu = -1;
        double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
        // idle and iowait are read only to reach the fields behind them. At 100 ticks a second,
        // "cpu2 100 0 50 800 10 5 5" adds 160 ticks, or 1.6 s.
        f >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
        if (cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(cpu, &set))
            busy += user + nice + system + irq + softirq;
    }
    return busy / kTicks;
}
