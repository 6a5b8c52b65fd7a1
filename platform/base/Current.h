#pragma once
// The running engine's instance of one of its parts, for code below the engine that must not
// include it. The engine installs each part it owns for as long as that part lives.
#include <stdexcept>

namespace engine {

template <class T> class Current {
public:
    // Throws std::logic_error when no engine has installed one.
    static T& Get() {
        if (!instance_) throw std::logic_error("no engine is running");
        return *instance_;
    }
    static T* Find() { return instance_; }
    static void Install(T* instance) { instance_ = instance; }

private:
    static inline T* instance_ = nullptr;
};

} // namespace engine
