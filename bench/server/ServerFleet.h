#pragma once
// A number of pinata-server instances on one database configuration, each pinned to its own cores,
// each started on a free loopback port that it prints on its first line.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ServerFleet {
public:
    struct Instance {
        pid_t pid = -1;
        uint16_t port = 0;
        std::string cpus;
        std::string logFile;
    };

    // binary: the pinata-server program; args: what every instance is started with (its listen
    // address is added: 127.0.0.1:0); logDir: where each instance's output goes.
    ServerFleet(std::string binary, std::vector<std::string> args, std::string logDir);
    ~ServerFleet();
    ServerFleet(const ServerFleet&) = delete;
    ServerFleet& operator=(const ServerFleet&) = delete;

    // Starts one instance per entry of cpuSets, pinned to it; throws std::runtime_error with the
    // instance's last output when one does not print its address in time.
    void Start(const std::vector<std::string>& cpuSets);
    void Stop();
    const std::vector<Instance>& instances() const { return instances_; }
    double CpuSeconds() const;

private:
    std::string binary_;
    std::vector<std::string> args_;
    std::string logDir_;
    std::vector<Instance> instances_;
    int started_ = 0;
};
