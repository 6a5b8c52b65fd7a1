#pragma once
// A number kept masked in memory with a per-process random key, plus a keyed check word bound to
// the value's own address, so a memory editor searching for the plain value finds nothing, and an
// edit of either word, or a pair copied in from another value, is detectable. Read and written as
// a plain number through Get/Set. Every live value is listed, so the anti-tamper guard can check
// them all without knowing their owners.
#include <cstdint>
#include <cstring>
#include <functional>

class ProtectedValueKey {
public:
    // Drawn once per process from a cryptographic source.
    static uint64_t Key();
    static uint64_t CheckKey();
};

// What every protected value shares, whatever its number type: its place in the list.
class ProtectedSlot {
public:
    // False when the stored words were changed behind the setter's back.
    virtual bool Intact() const = 0;
    // A broken value becomes zero with a fresh check word, so one edit is reported once.
    virtual void Clear() = 0;
    // Every live value, in no particular order. Main thread only, like the values themselves.
    static void ForEach(const std::function<void(ProtectedSlot&)>& f);
    static size_t Count();

protected:
    ProtectedSlot();
    ProtectedSlot(const ProtectedSlot&);
    ProtectedSlot& operator=(const ProtectedSlot&) { return *this; }
    virtual ~ProtectedSlot();
    static uint64_t Check(uint64_t masked, const void* where);

private:
    ProtectedSlot* prev_ = nullptr;
    ProtectedSlot* next_ = nullptr;
};

template <class T> class ProtectedValue final : public ProtectedSlot {
    static_assert(sizeof(T) <= 8, "ProtectedValue holds numbers of up to 64 bits");

public:
    ProtectedValue() { Set(T{}); }
    explicit ProtectedValue(T v) { Set(v); }
    ProtectedValue(const ProtectedValue& o) : ProtectedSlot(o) { Set(o.Get()); }
    ProtectedValue& operator=(const ProtectedValue& o) {
        Set(o.Get());
        return *this;
    }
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
        check_ = Check(masked_, this);
    }
    bool Intact() const override { return check_ == Check(masked_, this); }
    void Clear() override { Set(T{}); }

private:
    uint64_t masked_ = 0;
    uint64_t check_ = 0;
};
