#pragma once
// An event of an outside SDK: handlers are added once and kept for the life of the SDK.
#include <functional>
#include <vector>

namespace engine {

template <class... Args> class SdkEvent {
public:
    using Handler = std::function<void(const Args&...)>;

    void Subscribe(Handler h) { handlers_.push_back(std::move(h)); }
    SdkEvent& operator+=(Handler h) {
        Subscribe(std::move(h));
        return *this;
    }
    // Calls every handler in the order they were added. A handler added while raising waits for
    // the next raise.
    void Raise(const Args&... args) const {
        const size_t n = handlers_.size();
        for (size_t i = 0; i < n; ++i) {
            const Handler h = handlers_[i]; // a handler may subscribe another, which can move the list
            h(args...);
        }
    }
    size_t handlerCount() const { return handlers_.size(); }

private:
    std::vector<Handler> handlers_;
};

} // namespace engine
