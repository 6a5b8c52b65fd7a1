#pragma once
// `pinata admin ...`: operator commands on the embedded store of the data path, or with
// `--server URL --operator-key FILE` on the service's operator endpoints. Results are JSON
// on standard output; problems are named on standard error and nothing is written. Every document
// a command replaces or deletes is kept first in the store's history, from which it can be restored.
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/sdk/BackendSdk.h"

namespace app {

class AdminCommands {
public:
    // Deeper operator JSON is refused before it is parsed: no document of the game nests past 2.
    static constexpr int kMaxJsonDepth = 64;

    // args: the words after "admin". Returns the exit code (0 done, 1 failed, 2 bad usage or input).
    static int Run(const std::vector<std::string>& args, const std::string& dataPath, std::ostream& out,
                   std::ostream& err);
    static std::string Usage();

    // An operator's JSON text: bounded in depth, then parsed. False with the reason otherwise.
    static bool ParseJson(const std::string& text, engine::DocValue& doc, std::string* problem);
};

} // namespace app
