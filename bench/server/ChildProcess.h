#pragma once
// Starting the programs the load benchmark runs (server instances, pgbench): the child's output
// goes to a file of its own, and it may be pinned to cores before it starts.
#include <sys/types.h>

#include <string>
#include <vector>

namespace ChildProcess {
// Starts argv[0] with argv, its stdout and stderr to outputFile (created, owner-only); with cpus
// (a taskset list) it runs on those cores, or ends with 126 and the reason in outputFile. Throws
// std::runtime_error when the output file or the process cannot be made.
pid_t Start(const std::vector<std::string>& argv, const std::string& outputFile,
            const std::string& cpus = "");
} // namespace ChildProcess
