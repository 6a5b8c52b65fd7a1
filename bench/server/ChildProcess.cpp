/*
 * Forks a child that optionally pins itself to cores, sends its output to a file and then becomes
 * the requested program. The parent gets the pid back at once and has to wait for the child
 * itself. Failures after the fork reach it only as exit codes: 126 for pinning, 127 when execv
 * fails.
 */
#include "bench/server/ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "bench/server/ProcessCpu.h"

pid_t ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile,
                          const std::string& cpus) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    // Made before the fork: the child only calls what is safe there.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args)
        cargv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    cargv.push_back(nullptr);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error("cannot write " + outputFile);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string problem;
        if (!cpus.empty() && !ProcessCpu::Pin(getpid(), cpus, &problem)) {
            (void)!write(out, problem.data(), problem.size());
            _exit(126);
        }
        dup2(out, 1);
        dup2(out, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(out);
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}
