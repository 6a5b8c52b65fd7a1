/*
 * Tells the rest of the program who the app is, where its data and the user's desktop folder lie,
 * and opens URLs in the desktop's browser. Folder lookups go from the most specific setting to a
 * fixed default under the home directory. Environment variables set through SetEnvForThisProcess
 * are remembered in a list guarded by a mutex; EnvironmentForChildren leaves them out, and OpenURL
 * starts its child with that filtered copy. The data path installed for a running engine takes
 * precedence over the default one.
 */
#include "platform/io/Application.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/base/Trace.h"
#include "platform/io/AtomicFile.h"

extern char** environ;

namespace engine {

namespace {
// Set before any thread of the game reads the environment, read by OpenURL later.
std::mutex g_ownEnvMutex;
std::vector<std::string> g_ownEnv;

// An unset variable and one set to nothing both come back empty, so callers test only for empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Same fallback as the engine's own data path, so both always agree.
std::string Home() {
    std::string home = Env("HOME");
    return home.empty() ? "/tmp" : home;
}

std::string WithoutTrailingSlashes(std::string p) {
    // Stops at one character so that the root "/" survives.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The value of `key` in a user-dirs.dirs text: KEY="$HOME/sub" or KEY="/absolute", the last
// assignment winning as in the shell that reads it. Empty when absent or unusable.
std::string UserDir(const std::string& text, std::string_view key, const std::string& home) {
    std::string found;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;

        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // Also turns away longer names that merely begin with the key: for KEY, the line KEY2=...
        // has '2' here, not '='.
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);

        std::string value;
        if (!line.empty() && line.front() == '"') {
            bool closed = false;
            for (size_t i = 1; i < line.size(); ++i) {
                // A backslash keeps the next character literally, so \" does not end the value.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    value.push_back(line[++i]);
                } else if (line[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value.push_back(line[i]);
                }
            }
            // A malformed line is skipped and leaves an earlier good assignment in force.
            if (!closed) continue;
        } else {
            for (char c : line) {
                if (c == ' ' || c == '\t' || c == '#' || c == '\r') break;
                value.push_back(c);
            }
        }

        for (std::string_view var : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
            // The variable must end the value or be followed by a slash: with home /home/u,
            // $HOME/Desk/ becomes /home/u/Desk/, while $HOMEX stays as it is and fails the
            // absolute path test below.
            if (value.starts_with(var) && (value.size() == var.size() || value[var.size()] == '/')) {
                value = home + value.substr(var.size());
                break;
            }
        }
        if (!value.empty() && value.front() == '/') found = WithoutTrailingSlashes(value);
    }
    return found;
}
} // namespace

std::string Application::version() {
    return std::to_string(PINATA_BUILD_NUMBER);
}
int Application::buildNumber() {
    return PINATA_BUILD_NUMBER;
}
std::string Application::identifier() {
    return PINATA_APP_ID;
}
std::string Application::productName() {
    return PINATA_PRODUCT_NAME;
}

std::string Application::ResolveDataPath(const std::string& configured) {
    // A configured path is returned untouched, trailing slashes included.
    if (!configured.empty()) return configured;
    const std::string xdg = Env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as if it were unset.
    const std::string base = !xdg.empty() && xdg.front() == '/' ? xdg : Home() + "/.local/share";
    return WithoutTrailingSlashes(base) + "/" + identifier();
}

namespace {
std::string g_dataPath; // the running engine's; empty when none runs
}

void Application::InstallDataPath(std::string path) {
    g_dataPath = std::move(path);
}

std::string Application::persistentDataPath() {
    const std::string path = !g_dataPath.empty() ? g_dataPath : ResolveDataPath("");
    std::string error;
    // Mode 0700 keeps the directory private to the user. On failure the path is still returned, so
    // the caller's own file access will fail later.
    if (!AtomicFile::CreateDirectories(path, 0700, &error)) Log::Error("persistent data path: " + error);
    return path;
}

bool Application::SetEnvForThisProcess(const std::string& name, const std::string& value) {
    // A variable that already exists, even an empty one, is left alone and not recorded, so
    // children still inherit it.
    if (std::getenv(name.c_str())) return false;
    std::lock_guard<std::mutex> lock(g_ownEnvMutex);
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) return false;
    g_ownEnv.push_back(name);
    return true;
}

std::vector<std::string> Application::EnvironmentForChildren() {
    std::lock_guard<std::mutex> lock(g_ownEnvMutex);
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool own = false;
        // The '=' must follow the name directly: with XCOMPOSEFILE recorded,
        // XCOMPOSEFILE=/dev/null is dropped but XCOMPOSEFILE2=x is kept.
        for (const auto& name : g_ownEnv)
            own = own || (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                          entry[name.size()] == '=');
        if (!own) out.emplace_back(entry);
    }
    return out;
}

bool Application::OpenURL(const std::string& url) {
    if (url.empty()) {
        Log::Error("OpenURL: refusing an empty URL");
        return false;
    }
    if (url.front() == '-') {
        Log::Error("OpenURL: refusing '" + url + "': it would be read as an option");
        return false;
    }
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) {
            Log::Error("OpenURL: refusing a URL with control characters");
            return false;
        }
    }
    Trace::Event("open_url", {{"url", url}});
    const std::string skip = Env("PINATA_NO_OPEN_URL");
    // Any value but empty or "0" reports success without starting a program; the trace event above
    // is emitted either way.
    if (!skip.empty() && skip != "0") return true;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none); // the browser must not inherit our blocked signals
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    // The URL travels as one argument with no shell between, so characters such as & or quotes
    // need no escaping.
    std::string program = "xdg-open", arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    // envp points into these strings, so env must stay alive and unchanged until the spawn
    // returns.
    std::vector<std::string> env = EnvironmentForChildren();
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) {
        Log::Error(std::string("OpenURL: cannot run xdg-open: ") + std::strerror(rc));
        return false;
    }
    // Reaped off the main thread so the game never waits for the browser and no zombie stays.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // True means only that xdg-open was started; its exit status is discarded.
    return true;
}

std::string Application::desktopFolder() {
    const std::string env = Env("XDG_DESKTOP_DIR");
    if (!env.empty()) return env;
    const std::string home = Home();
    const std::string xdgConfig = Env("XDG_CONFIG_HOME");
    const std::string config = !xdgConfig.empty() && xdgConfig.front() == '/' ? xdgConfig : home + "/.config";
    std::string text;
    // A missing or unreadable file, or one without a usable entry, falls through to the default
    // below.
    if (AtomicFile::Read(config + "/user-dirs.dirs", text) == AtomicFile::ReadStatus::Ok) {
        std::string dir = UserDir(text, "XDG_DESKTOP_DIR", home);
        if (!dir.empty()) return dir;
    }
    return home + "/Desktop";
}

} // namespace engine
