#pragma once
// Simulated players against running pinata-server instances, over loopback only. Every player signs
// up, gets a token, loads "Data/All Data" and its own "GameData/<uid>" (writing the starting record as
// a new player does), then plays a session with no think time: each change is a read with its
// version and a commit "if the version is still v", as the game's transactions make them, with a
// milestone event when a Length purchase reaches a threshold.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/server/LatencyLog.h"

struct LoadEndpoint {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};

struct LoadOptions {
    std::vector<LoadEndpoint> servers; // players are spread over them in turn
    int players = 16;
    double warmupSeconds = 1;
    double seconds = 10;               // the measured phase, after the warm-up
    int64_t maxTransactions = 1000000; // all players together, warm-up included
    int threads = 1;                   // client threads, each with its own share of the players
    double setupTimeoutSeconds = 60;   // sign-up and load of every player
    uint64_t seed = 1;
    // Called on the coordinating thread when the measured phase begins and when it ends, so the
    // caller can sample the CPU use of the service and the database over the same window.
    std::function<void()> onMeasureStart;
    std::function<void()> onMeasureEnd;
};

struct LoadResult {
    int playersReady = 0;
    double measuredSeconds = 0;
    int64_t transactions = 0; // committed within the measured phase
    int64_t conflicts = 0;    // 409 answers, each followed by a fresh read
    int64_t events = 0;
    int64_t rateLimited = 0; // 429 answers
    int64_t reconnects = 0;
    std::map<std::string, int64_t> failures; // "<step> <status or error>" -> count
    LatencyLog transaction;                  // read + commit (+ retries), measured phase only
    LatencyLog read;
    LatencyLog commit;
    LatencyLog event;
    LatencyLog signIn; // sign-up to the starting record written
    double clientCpuSeconds = 0;

    double Tps() const { return measuredSeconds > 0 ? transactions / measuredSeconds : 0; }
};

class LoadClient {
public:
    explicit LoadClient(LoadOptions options);

    // Runs one phase to its end and returns what it measured; throws std::runtime_error when no
    // player gets ready (no server, no configuration document, setup over its time).
    LoadResult Run();

    // A host is accepted only when every address it resolves to is a loopback address.
    static bool IsLoopbackHost(const std::string& host, std::string* problem);

private:
    LoadOptions options_;
};
