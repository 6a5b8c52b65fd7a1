#pragma once
// Completions of the backend providers. A completion waiting for another thread is held here, on
// the main thread, so that the caller's callback is never touched (or destroyed) by that thread.
// Main thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>

namespace engine {

class CompletionHolder {
public:
    template <class R> uint64_t Hold(std::function<void(R)> done) {
        const uint64_t id = nextId_++;
        waiting_.emplace(id, std::make_shared<std::function<void(R)>>(std::move(done)));
        return id;
    }
    // Empty when the id was released before (or the holder cleared).
    template <class R> std::function<void(R)> Release(uint64_t id) {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return nullptr;
        auto fn = std::move(*static_cast<std::function<void(R)>*>(it->second.get()));
        waiting_.erase(it);
        return fn;
    }
    void Clear() { waiting_.clear(); }

    // Runs a caller's callback: whatever it throws is reported, and the rest of the frame's tasks
    // still run.
    template <class Fn> static void Deliver(Fn&& fn) {
        try {
            fn();
        } catch (const std::exception& ex) {
            ReportThrown(ex.what());
        } catch (...) {
            ReportThrown("an unknown exception");
        }
    }

private:
    static void ReportThrown(const char* what);

    uint64_t nextId_ = 1;
    std::unordered_map<uint64_t, std::shared_ptr<void>> waiting_;
};

} // namespace engine
