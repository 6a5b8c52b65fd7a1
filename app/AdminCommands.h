#pragma once
// `pinata admin ...`: operator commands on the embedded store of the data path. Results are JSON
// on standard output; problems are named on standard error and nothing is written.
#include <iosfwd>
#include <string>
#include <vector>

namespace app {

class AdminCommands {
public:
    // args: the words after "admin". Returns the exit code (0 done, 1 failed, 2 bad usage or input).
    static int Run(const std::vector<std::string>& args, const std::string& dataPath, std::ostream& out,
                   std::ostream& err);
    static std::string Usage();
};

} // namespace app
