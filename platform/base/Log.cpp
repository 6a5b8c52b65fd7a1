/*
 * Sends a line to two places: the trace, when one is active, and stderr, unless output is switched
 * off. The switch is one process-wide atomic flag that Write reads after tracing, so it never
 * silences the trace. ReportError prefers the installed reporter and falls back to an ordinary
 * error line.
 */
#include "platform/base/Log.h"

#include <atomic>
#include <cstdio>

#include "platform/base/Current.h"
#include "platform/base/Trace.h"

namespace engine {

namespace {
std::atomic<bool> g_enabled{true};
}

const char* Log::LevelName(Level l) {
    switch (l) {
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    }
    return "info";
}

void Log::Write(Level level, std::string_view text) {
    if (Trace::On()) {
        // (Set one by one: a braced list copies every value, and a save writes several lines.)
        nlohmann::json fields = nlohmann::json::object();
        fields["level"] = LevelName(level);
        fields["text"] = std::string(text);
        Trace::Event("log", std::move(fields));
    }
    if (!g_enabled.load()) return;
    // The length is passed as a precision because a string_view need not end in a zero byte.
    std::fprintf(stderr, "[%s] %.*s\n", LevelName(level), static_cast<int>(text.size()), text.data());
}

void Log::ReportError(const std::string& where, const std::string& what) {
    if (ErrorReporter* r = Current<ErrorReporter>::Find())
        r->ReportError(where, what);
    else
        Error(where + ": " + what);
}

void Log::SetEnabled(bool on) {
    g_enabled.store(on);
}
bool Log::enabled() {
    return g_enabled.load();
}

} // namespace engine
