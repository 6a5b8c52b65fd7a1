#pragma once
// The one seeded source of random draws.
#include <cstdint>
#include <random>

namespace engine {

class Random {
public:
    explicit Random(uint64_t seed = 1) : gen_(seed) {}
    void Seed(uint64_t seed) { gen_.seed(seed); }
    // Uniform in [lo, hi], both ends included.
    float Range(float lo, float hi);
    // Uniform in [lo, hi): the upper bound is excluded; returns lo when hi <= lo.
    int Range(int lo, int hi);
    uint64_t NextU64() { return gen_(); }

    // Draws from the running engine's source.
    static float Float(float lo, float hi);
    static int Int(int lo, int hi);

private:
    std::mt19937_64 gen_;
};

} // namespace engine
