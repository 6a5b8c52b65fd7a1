#pragma once
// JSON-lines record of what the game does, one event a line (format: docs/trace.md).
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    // "-" writes to standard output. Returns false (with a reason) when the file cannot be opened.
    bool Open(const std::string& path, std::string* error = nullptr);
    void Close();
    bool active() const { return out_ != nullptr || static_cast<bool>(listener_); }
    // Every event also goes to the listener, if any; tests use it to watch the game.
    void SetListener(std::function<void(const nlohmann::json&)> l) { listener_ = std::move(l); }
    // Adds "f" (frame), "rt" (real clock), "gt" (game clock) and "k" (kind) to the fields.
    void Emit(std::string_view kind, nlohmann::json fields = nlohmann::json::object());
    void Flush();

    // The running engine's trace; events before any engine exists are dropped.
    static void Event(std::string_view kind, nlohmann::json fields = nlohmann::json::object());
    // Whether the running engine's trace records: a caller on a busy path skips making the
    // fields of an event nobody reads.
    static bool On();

private:
    std::FILE* out_ = nullptr;
    bool ownsFile_ = false;
    std::function<void(const nlohmann::json&)> listener_;
};

} // namespace engine
