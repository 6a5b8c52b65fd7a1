/*
 * Turns events into JSON objects, one per line, for a file or stdout and for a listener. Event
 * finds the installed Trace and drops the event when there is none or it is inactive; Emit adds
 * the clocks and the kind, then delivers the line.
 */
#include "platform/base/Trace.h"

#include <cmath>

#include "platform/base/Clock.h"
#include "platform/base/Current.h"

namespace engine {

Trace::~Trace() {
    Close();
}

bool Trace::Open(const std::string& path, std::string* error) {
    // Releases an earlier output first, so a failed open leaves no file attached.
    Close();
    if (path == "-") {
        out_ = stdout;
        // stdout belongs to the process: Close flushes it but must not close it.
        ownsFile_ = false;
        return true;
    }
    out_ = std::fopen(path.c_str(), "w");
    if (!out_) {
        if (error) *error = "cannot open trace file " + path;
        return false;
    }
    ownsFile_ = true;
    return true;
}

void Trace::Close() {
    if (out_) {
        std::fflush(out_);
        if (ownsFile_) std::fclose(out_);
    }
    out_ = nullptr;
    ownsFile_ = false;
}

void Trace::Flush() {
    if (out_) std::fflush(out_);
}

namespace {
// Clock values rounded to microseconds keep lines short and identical across runs.
double Round6(double v) {
    // For example, 0.0166666667 becomes 0.016667.
    return std::round(v * 1e6) / 1e6;
}
} // namespace

void Trace::Emit(std::string_view kind, nlohmann::json fields) {
    if (!active()) return;
    // The event's own fields become the line (a field of the same name wins over these).
    nlohmann::json line = fields.is_object() ? std::move(fields) : nlohmann::json::object();
    if (const Clock* clock = Current<Clock>::Find()) {
        const Clock& c = *clock;
        line.emplace("f", c.frameCount());
        line.emplace("rt", Round6(c.realtime()));
        line.emplace("gt", Round6(c.time()));
    }
    line.emplace("k", std::string(kind));
    // The listener gets the line before it is written, and even when no file is open.
    if (listener_) listener_(line);
    if (out_) {
        // Invalid UTF-8 is replaced; the default handler would throw.
        std::string s = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        s.push_back('\n');
        std::fwrite(s.data(), 1, s.size(), out_);
    }
}

bool Trace::On() {
    const Trace* t = Current<Trace>::Find();
    return t && t->active();
}

void Trace::Event(std::string_view kind, nlohmann::json fields) {
    Trace* t = Current<Trace>::Find();
    if (t && t->active()) t->Emit(kind, std::move(fields));
}

} // namespace engine
