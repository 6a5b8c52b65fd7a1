#include "core/ProtectedValue.h"

#include <random>

uint64_t ProtectedValueKey::Key() {
    static const uint64_t key = [] {
        std::random_device rd; // the OS's cryptographic source on Linux
        uint64_t k = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        return k ? k : 0x5bd1e995u;
    }();
    return key;
}
