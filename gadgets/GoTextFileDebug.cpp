/*
 * Builds one stamped line per message and appends it to a path shared by all instances, while the
 * on switch belongs to each instance. A message is written only when both are set.
 */
#include "gadgets/GoTextFileDebug.h"

#include "platform/base/Log.h"
#include "platform/io/AppendFile.h"
#include "platform/io/Application.h"

std::string GoTextFileDebug::textFilePath;

void GoTextFileDebug::ActivateTextFileDebug() {
    textFilePath = engine::Application::persistentDataPath() + "/" + kFileName;
    active_ = true;
}

void GoTextFileDebug::OnDestroy() {
    // An instance that was never switched on leaves the shared path alone.
    if (active_) textFilePath.clear();
}

void GoTextFileDebug::LogTxt(const std::string& message) {
    if (!active_ || textFilePath.empty()) return;
    const std::time_t now = wallClock ? wallClock() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " " + message;
    // One message, one line: a line break inside would forge a line of its own.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // Added after the loop above, which would turn it into a space.
    line += '\n';
    std::string error;
    if (engine::AppendFile::Append(textFilePath, line, &error)) {
        // A success re-arms the warning for the next failure.
        failing_ = false;
    } else if (!failing_) {
        failing_ = true;
        engine::Log::Warning("GoTextFileDebug: " + error);
    }
}
