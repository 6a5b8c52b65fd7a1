#pragma once
// One line at a time on stderr, from any thread. Never given a secret, a token or a request body.
#include <string>

class ServerLog {
public:
    static void Line(const std::string& text);
};
