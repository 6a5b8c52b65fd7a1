#include "core/ProtectedValue.h"

#include <mutex>
#include <random>

namespace {
uint64_t Draw() {
    std::random_device rd; // the OS's cryptographic source on Linux
    uint64_t k = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return k ? k : 0x5bd1e995u;
}

uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Values live in components on the main thread, but test programs build engines on several threads.
std::mutex& ListLock() {
    static std::mutex m;
    return m;
}
ProtectedSlot* head = nullptr;
size_t count = 0;
} // namespace

uint64_t ProtectedValueKey::Key() {
    static const uint64_t key = Draw();
    return key;
}

uint64_t ProtectedValueKey::CheckKey() {
    static const uint64_t key = Draw();
    return key;
}

// The key goes in twice, around a non-linear mix: one known (masked, check) pair does not give
// away how to make another.
uint64_t ProtectedSlot::Check(uint64_t masked, const void* where) {
    const uint64_t k = ProtectedValueKey::CheckKey();
    return Mix(Mix(masked ^ k) ^ reinterpret_cast<uintptr_t>(where)) + k;
}

ProtectedSlot::ProtectedSlot() {
    std::lock_guard lock(ListLock());
    next_ = head;
    if (head) head->prev_ = this;
    head = this;
    ++count;
}

ProtectedSlot::ProtectedSlot(const ProtectedSlot&) : ProtectedSlot() {}

ProtectedSlot::~ProtectedSlot() {
    std::lock_guard lock(ListLock());
    if (prev_)
        prev_->next_ = next_;
    else
        head = next_;
    if (next_) next_->prev_ = prev_;
    --count;
}

void ProtectedSlot::ForEach(const std::function<void(ProtectedSlot&)>& f) {
    std::lock_guard lock(ListLock());
    for (ProtectedSlot* s = head; s; s = s->next_)
        f(*s);
}

size_t ProtectedSlot::Count() {
    std::lock_guard lock(ListLock());
    return count;
}
