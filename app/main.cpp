/*
 * Passes the command-line arguments, less the program name, to app::Launch.
 */
#include <string>
#include <vector>

#include "app/Launcher.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return app::Launch(args);
}
