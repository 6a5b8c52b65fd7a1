#pragma once
// An answer as it goes on the wire: the HTTP status and the JSON body's text.
#include <string>

struct Reply {
    int status = 200;
    std::string body;
};
