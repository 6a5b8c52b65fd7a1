#pragma once
// Base of everything the scene owns, and the weak handle that outlives it safely.
#include <memory>

namespace engine {

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
    std::weak_ptr<const char> lifeToken() const { return life_; }

private:
    // Expires when the object is actually deleted (end of frame), which is what weak handles watch.
    std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
};

// Weak reference to a scene object or component: get() is null once it has been deleted.
// Objects kept across frames are held this way, never by a raw pointer.
template <class T> class Weak {
public:
    Weak() = default;
    Weak(T* p) : ptr_(p) {
        if (p) token_ = p->lifeToken();
    }
    T* get() const { return token_.expired() ? nullptr : ptr_; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Weak& o) const { return get() == o.get(); }
    void reset() {
        token_.reset();
        ptr_ = nullptr;
    }

private:
    std::weak_ptr<const char> token_;
    T* ptr_ = nullptr;
};

} // namespace engine
