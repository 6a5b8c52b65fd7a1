/*
 * Keeps one token bucket per address under a mutex, refilling it from the time elapsed when that
 * address next asks.
 */
#include "server/RateLimiter.h"

#include <cmath>

int RateLimiter::Take(const std::string& address, Clock::time_point now) {
    if (perSecond_ <= 0) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (now - lastSweep_ > std::chrono::seconds(60)) {
        // A bucket idle long enough to be full again says nothing: drop it.
        const auto full = std::chrono::duration<double>(burst_ / perSecond_ + 1);
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = now - it->second.at > full ? buckets_.erase(it) : std::next(it);
        lastSweep_ = now;
    }
    auto [it, fresh] = buckets_.try_emplace(address);
    Bucket& b = it->second;
    if (fresh) {
        b.tokens = burst_;
    } else {
        const double elapsed = std::chrono::duration<double>(now - b.at).count();
        b.tokens = std::min(burst_, b.tokens + elapsed * perSecond_);
    }
    b.at = now;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // With 0.25 tokens at 0.5 per second, 0.75 is missing, which takes 1.5 s and is answered as 2.
    return std::max(1, static_cast<int>(std::ceil((1 - b.tokens) / perSecond_)));
}
