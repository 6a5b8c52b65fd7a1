#include "platform/base/Random.h"

#include "platform/base/Current.h"

namespace engine {

float Random::Range(float lo, float hi) {
    // 2^24 + 1 equally spaced points from lo to hi: both ends can come up, as with a float draw.
    constexpr uint64_t kSteps = 1u << 24;
    uint64_t k = gen_() % (kSteps + 1);
    float t = static_cast<float>(static_cast<double>(k) / static_cast<double>(kSteps));
    return lo + (hi - lo) * t;
}

int Random::Range(int lo, int hi) {
    if (hi <= lo) return lo;
    std::uniform_int_distribution<long long> d(lo, static_cast<long long>(hi) - 1);
    return static_cast<int>(d(gen_));
}

float Random::Float(float lo, float hi) {
    return Current<Random>::Get().Range(lo, hi);
}
int Random::Int(int lo, int hi) {
    return Current<Random>::Get().Range(lo, hi);
}

} // namespace engine
