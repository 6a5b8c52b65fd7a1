#pragma once
// What an instance runs with: a JSON file (--config) and flags that override it. Every problem is
// reported as a ServerConfigError naming the setting.
#include <stdexcept>
#include <string>
#include <vector>

class ServerConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerConfig {
    std::string listenHost = "127.0.0.1";
    int listenPort = 8080;
    std::vector<std::string> databases;
    std::string tokenKeyFile;
    std::string operatorKeyFile;
    int pool = 16;           // connections per database
    int threads = 0;         // network threads; 0: one per core this process may run on
    int tokenLifetime = 900; // seconds
    double rateLimit = 200;  // requests per second per client address, 0 = none
    double signupLimit = 5;  // sign-ups per second per client address, 0 = none
    int connectWait = 30;    // seconds to wait for the databases at start
    bool help = false;

    static ServerConfig Parse(int argc, char** argv);
    static const char* Usage();
};
