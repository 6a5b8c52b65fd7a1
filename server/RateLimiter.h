#pragma once
// Requests per client address: a bucket of `burst` requests that refills at `perSecond`. Shared by
// the network threads; idle addresses are forgotten so the table stays small.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // perSecond 0: no limit.
    RateLimiter(double perSecond, double burst) : perSecond_(perSecond), burst_(burst) {}

    // 0 when the request may go on, else the whole seconds after which one would.
    int Take(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };
    double perSecond_, burst_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point lastSweep_{};
};
