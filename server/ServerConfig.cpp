/*
 * Builds an instance's settings from defaults, an optional JSON file and the command line. Parse
 * first collects the flags without applying them, then lets ReadFile fill in the file's settings,
 * then applies the flags, so a flag wins wherever --config stands. Both sources pass their values
 * as text through WholeNumber, Rate and SetListen, which keeps the ranges the same for both. The
 * first problem throws, so a caller never gets a half-filled configuration.
 */
#include "server/ServerConfig.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {
// Being noreturn, it lets the callers carry on below a failed check as if in an else branch.
[[noreturn]] void Refuse(const std::string& m) {
    throw ServerConfigError(m);
}

// The whole text must be used: "80x" stops after 2 of 3 characters and is refused. The range is
// checked while the value is still a long, so the cast to int cannot cut it.
int WholeNumber(const std::string& text, const char* what, int least, int most) {
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (const std::exception&) {
        // An overflow or a text without digits ends here. Zero differs from the size of any
        // non-empty text, and the separate empty() test catches the one case where they agree.
        used = 0;
    }
    if (used != text.size() || text.empty() || v < least || v > most)
        Refuse(std::string(what) + " must be a whole number from " + std::to_string(least) + " to " +
               std::to_string(most) + ", got \"" + text + "\"");
    return static_cast<int>(v);
}

double Rate(const std::string& text, const char* what) {
    size_t used = 0;
    double v = -1;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Written as !(v >= 0) so that "nan", which stod accepts, is refused too: every comparison
    // with it is false. "inf" fails the upper bound.
    if (used != text.size() || text.empty() || !(v >= 0) || v > 1e6)
        Refuse(std::string(what) + " must be a number of requests per second (0 for no limit), got \"" +
               text + "\"");
    return v;
}

void SetListen(ServerConfig& c, const std::string& text) {
    // The last colon divides, as an IPv6 host has colons of its own: "[::1]:8080" gives the host
    // "[::1]", stored without brackets as "::1", and the port 8080.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        Refuse("listen must be HOST:PORT (127.0.0.1:8080; port 0 picks a free one), got \"" + text + "\"");
    c.listenHost = text.substr(0, colon);
    if (c.listenHost.size() > 2 && c.listenHost.front() == '[' && c.listenHost.back() == ']')
        c.listenHost = c.listenHost.substr(1, c.listenHost.size() - 2);
    c.listenPort = WholeNumber(text.substr(colon + 1), "the listen port", 0, 65535);
}

// Settings the file leaves out keep their earlier values. An unknown name is refused, so a
// misspelt setting stops the start instead of being ignored.
void ReadFile(ServerConfig& c, const std::string& path) {
    std::ifstream in(path);
    if (!in) Refuse("cannot read the configuration file " + path);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, a syntax error yields a discarded value, which the next line reports
    // with the file's path.
    nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) Refuse(path + " is not a JSON object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        const auto& v = it.value();
        auto text = [&]() -> std::string {
            if (!v.is_string()) Refuse(path + ": \"" + k + "\" must be a text");
            return v.get<std::string>();
        };
        // The number goes back to text for the checks the flags use. A 16 becomes "16" and passes
        // as a pool size; 16.0 becomes "16.0" and is refused as not whole.
        auto number = [&]() -> std::string {
            if (!v.is_number()) Refuse(path + ": \"" + k + "\" must be a number");
            return v.dump();
        };
        if (k == "listen") {
            SetListen(c, text());
        } else if (k == "databases") {
            if (!v.is_array()) Refuse(path + ": \"databases\" must be a list of connection strings");
            // The list's order matters: ShardMap picks a database by its position.
            c.databases.clear();
            for (const auto& d : v) {
                if (!d.is_string() || d.get<std::string>().empty())
                    Refuse(path + ": every entry of \"databases\" must be a non-empty connection string");
                c.databases.push_back(d.get<std::string>());
            }
        } else if (k == "tokenKeyFile") {
            c.tokenKeyFile = text();
        } else if (k == "operatorKeyFile") {
            c.operatorKeyFile = text();
        } else if (k == "pool") {
            c.pool = WholeNumber(number(), "pool", 1, 256);
        } else if (k == "threads") {
            // Zero is refused here and in --threads; leaving the setting out is what keeps the
            // default 0, for which main chooses the number.
            c.threads = WholeNumber(number(), "threads", 1, 256);
        } else if (k == "tokenLifetime") {
            c.tokenLifetime = WholeNumber(number(), "tokenLifetime", 60, 86400);
        } else if (k == "rateLimit") {
            c.rateLimit = Rate(number(), "rateLimit");
        } else if (k == "signupLimit") {
            c.signupLimit = Rate(number(), "signupLimit");
        } else if (k == "connectWait") {
            c.connectWait = WholeNumber(number(), "connectWait", 0, 3600);
        } else {
            Refuse(path + ": unknown setting \"" + k + "\"");
        }
    }
}
} // namespace

const char* ServerConfig::Usage() {
    return "usage: pinata-server [--config FILE] [--listen HOST:PORT] [--database URL]... --token-key FILE\n"
           "                     [--operator-key FILE] [--pool N] [--threads N] [--token-lifetime SECONDS]\n"
           "                     [--rate-limit PER_SECOND] [--signup-limit PER_SECOND] [--connect-wait "
           "SECONDS]\n"
           "Flags override the configuration file. --database may be repeated; players are spread over the\n"
           "databases by their id, and the first also holds the configuration document.\n";
}

// Help returns at once, before the file is read or the required settings are checked, so it works
// without a database or a key.
ServerConfig ServerConfig::Parse(int argc, char** argv) {
    ServerConfig c;
    std::vector<std::pair<std::string, std::string>> flags;
    std::string configFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            c.help = true;
            return c;
        }
        if (a.rfind("--", 0) != 0) Refuse("unexpected argument \"" + a + "\"");
        std::string value;
        const size_t eq = a.find('=');
        // "--pool=8" and "--pool 8" mean the same. Only the first equals sign divides, so a
        // connection string given after one may contain more of them.
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else {
            if (i + 1 >= argc) Refuse(a + " needs a value");
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with dashes.
            value = argv[++i];
        }
        if (a == "--config")
            configFile = value;
        else
            flags.emplace_back(a, value);
    }
    if (!configFile.empty()) ReadFile(c, configFile);
    bool databasesGiven = false;
    for (const auto& [flag, value] : flags) {
        if (flag == "--listen") {
            SetListen(c, value);
        } else if (flag == "--database") {
            // The first --database drops the file's list and later ones add to it: a file with A
            // and B plus flags C and D gives C, D.
            if (!databasesGiven) c.databases.clear();
            databasesGiven = true;
            if (value.empty()) Refuse("--database needs a connection string");
            c.databases.push_back(value);
        } else if (flag == "--token-key") {
            c.tokenKeyFile = value;
        } else if (flag == "--operator-key") {
            c.operatorKeyFile = value;
        } else if (flag == "--pool") {
            c.pool = WholeNumber(value, "--pool", 1, 256);
        } else if (flag == "--threads") {
            c.threads = WholeNumber(value, "--threads", 1, 256);
        } else if (flag == "--token-lifetime") {
            c.tokenLifetime = WholeNumber(value, "--token-lifetime", 60, 86400);
        } else if (flag == "--rate-limit") {
            c.rateLimit = Rate(value, "--rate-limit");
        } else if (flag == "--signup-limit") {
            c.signupLimit = Rate(value, "--signup-limit");
        } else if (flag == "--connect-wait") {
            c.connectWait = WholeNumber(value, "--connect-wait", 0, 3600);
        } else {
            Refuse("unknown flag " + flag);
        }
    }
    // Checked last, since either source may supply these. The operator key is optional and has no
    // check here.
    if (c.databases.empty()) Refuse("no database given: --database URL or \"databases\" in --config");
    if (c.tokenKeyFile.empty()) Refuse("no token key given: --token-key FILE (there is no built-in key)");
    return c;
}
