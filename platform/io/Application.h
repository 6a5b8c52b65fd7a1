#pragma once
// Facts about the app and the desktop it runs on: build, identity, data and desktop folders, and
// handing a URL to the desktop's browser.
#include <string>
#include <vector>

namespace engine {

class Application {
public:
    Application() = delete;

    static std::string version(); // the decimal build number, as text
    static int buildNumber();
    static std::string identifier();
    static std::string productName();

    // EngineOptions::dataPath of the running engine when set; otherwise $XDG_DATA_HOME (when
    // absolute) or ~/.local/share, followed by "/" + identifier(). Created (mode 0700) if missing.
    // The data path for a configured one (empty: $XDG_DATA_HOME, absolute, or ~/.local/share, then the
    // identifier). Computes only; creates nothing.
    static std::string ResolveDataPath(const std::string& configured);
    static std::string persistentDataPath();
    // The running engine's data path, for persistentDataPath; empty when it stops.
    static void InstallDataPath(std::string path);

    // Hands the URL to xdg-open and returns without waiting. An empty URL, one starting with '-'
    // (it would read as an option) or one with control characters is refused with an error.
    // With PINATA_NO_OPEN_URL set (not "0") the call is traced but nothing is started.
    static bool OpenURL(const std::string& url);
    // Sets an environment variable for this process only (unless it is set already): programs
    // started by OpenURL get the environment without it. False when it was set already.
    static bool SetEnvForThisProcess(const std::string& name, const std::string& value);
    // The environment OpenURL hands on (NAME=VALUE entries).
    static std::vector<std::string> EnvironmentForChildren();

    // $XDG_DESKTOP_DIR, else XDG_DESKTOP_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (or
    // ~/.config), else ~/Desktop.
    static std::string desktopFolder();
};

} // namespace engine
