#pragma once
// Latencies of one kind of request, in microseconds, kept whole so the percentiles are exact.
#include <cstdint>
#include <string>
#include <vector>

class LatencyLog {
public:
    void Add(uint32_t micros) { samples_.push_back(micros); }
    void Merge(const LatencyLog& other);
    size_t count() const { return samples_.size(); }
    // The sample below which the fraction q (0..1) of all samples lie; 0 without samples.
    double PercentileMs(double q) const;
    double MeanMs() const;
    // "n=1234 p50=1.23 ms p99=4.56 ms"
    std::string Summary() const;

private:
    mutable std::vector<uint32_t> samples_;
    mutable bool sorted_ = false;
};
