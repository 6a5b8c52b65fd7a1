#pragma once
// Information, warning and error lines. Output can be switched off; the trace still records
// every line, so tests and bots see what the game said.
#include <string>
#include <string_view>

namespace engine {

class Log {
public:
    enum class Level { Info, Warning, Error };
    static void Info(std::string_view text) { Write(Level::Info, text); }
    static void Warning(std::string_view text) { Write(Level::Warning, text); }
    static void Error(std::string_view text) { Write(Level::Error, text); }
    static void Write(Level level, std::string_view text);
    static void SetEnabled(bool on);
    static bool enabled();
    static const char* LevelName(Level l);
    // An uncaught error of a callback: to the running engine's reporter, which counts and
    // traces it, else an error line.
    static void ReportError(const std::string& where, const std::string& what);
};

// Where uncaught errors go; the engine installs itself as the Current<ErrorReporter>.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void ReportError(const std::string& where, const std::string& what) = 0;
};

} // namespace engine
