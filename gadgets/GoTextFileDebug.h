#pragma once
// The toolkit's text-file debug log: once switched on, every message becomes one line of
// "<local date and time> <message>" appended to debug.txt in the data path. Off, messages are dropped.
#include <ctime>
#include <functional>
#include <string>

#include "platform/scene/Component.h"

class GoTextFileDebug : public engine::Component {
public:
    // The log file; set when the log is switched on, empty before.
    static std::string textFilePath;
    static constexpr const char* kFileName = "debug.txt";

    std::function<std::time_t()> wallClock; // the times of the lines; empty: the system's

    void ActivateTextFileDebug();
    void LogTxt(const std::string& message);
    void OnDestroy() override;

    bool active() const { return active_; }

private:
    bool active_ = false;
    bool failing_ = false; // one warning per stretch of failed writes, not one per line
};
