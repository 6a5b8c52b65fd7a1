#pragma once
// A number kept masked in memory with a per-process random key, plus a check word, so a memory
// editor searching for the plain value finds nothing and an edit of either word is detectable.
// Read and written as a plain number through Get/Set.
#include <cstdint>
#include <cstring>

class ProtectedValueKey {
public:
    // Drawn once per process from a cryptographic source.
    static uint64_t Key();
};

template <class T> class ProtectedValue {
    static_assert(sizeof(T) <= 8, "ProtectedValue holds numbers of up to 64 bits");

public:
    ProtectedValue() { Set(T{}); }
    explicit ProtectedValue(T v) { Set(v); }
    T Get() const {
        uint64_t raw = masked_ ^ ProtectedValueKey::Key();
        T v;
        std::memcpy(&v, &raw, sizeof(T));
        return v;
    }
    void Set(T v) {
        uint64_t raw = 0;
        std::memcpy(&raw, &v, sizeof(T));
        masked_ = raw ^ ProtectedValueKey::Key();
        check_ = Check(masked_);
    }
    // False when the stored words were changed behind the setter's back.
    bool Intact() const { return check_ == Check(masked_); }

private:
    static uint64_t Check(uint64_t m) {
        return ~(m * 0x9E3779B97F4A7C15ull) ^ (ProtectedValueKey::Key() >> 7);
    }
    uint64_t masked_ = 0;
    uint64_t check_ = 0;
};
