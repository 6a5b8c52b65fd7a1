#pragma once
// Which cores a process runs on, and how much CPU it has used: the benchmark pins the service, the
// database and its own client to cores of their own and reports each one's use of them.
#include <sys/types.h>

#include <string>
#include <vector>

class ProcessCpu {
public:
    // Pins pid (all its threads) to the cores of a list such as "2", "4-7" or "1,3". False with the
    // reason when the list is malformed or the kernel refuses.
    static bool Pin(pid_t pid, const std::string& cpus, std::string* problem);
    // Pins pid and every process whose parent it is (the database's postmaster and its workers).
    static bool PinTree(pid_t pid, const std::string& cpus, std::string* problem);
    // Number of cores in a list as Pin takes it; 0 when malformed.
    static int CountCpus(const std::string& cpus);
    // User + system CPU seconds of pid; with `children`, also of the processes whose parent it is,
    // running or ended.
    static double CpuSeconds(pid_t pid, bool children);
    static std::vector<pid_t> ChildrenOf(pid_t pid);
    // Busy seconds (all processes, not idle or waiting for I/O) of the cores of a list, summed.
    static double CoreBusySeconds(const std::string& cpus);
};
