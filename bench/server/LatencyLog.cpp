/*
 * Pools latency samples and reduces them to percentiles, a mean and a one-line summary, turning
 * microseconds into milliseconds on the way out. Sorting waits for the first percentile query and
 * is remembered in a flag, which Merge clears because appended samples break the order.
 */
#include "bench/server/LatencyLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

void LatencyLog::Merge(const LatencyLog& other) {
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    sorted_ = false;
}

double LatencyLog::PercentileMs(double q) const {
    if (samples_.empty()) return 0;
    if (!sorted_) {
        std::sort(samples_.begin(), samples_.end());
        sorted_ = true;
    }
    // Nearest rank: the smallest sample with at least q of all samples at or below it.
    const double rank = std::ceil(q * static_cast<double>(samples_.size()));
    // With 10 samples, q = 0.99 gives rank 10 and index 9; q = 0 gives rank 0 and index 0.
    const size_t i = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return samples_[std::min(i, samples_.size() - 1)] / 1000.0;
}

double LatencyLog::MeanMs() const {
    if (samples_.empty()) return 0;
    const double sum = std::accumulate(samples_.begin(), samples_.end(), 0.0);
    return sum / static_cast<double>(samples_.size()) / 1000.0;
}

std::string LatencyLog::Summary() const {
    char line[128];
    std::snprintf(line, sizeof line, "n=%zu p50=%.2f ms p99=%.2f ms", count(), PercentileMs(0.50),
                  PercentileMs(0.99));
    return line;
}
