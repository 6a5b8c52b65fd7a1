#pragma once
// Appending records to a log-like file. Each record goes in with one write on a descriptor opened
// with O_APPEND, so records of several writers (or processes) never interleave inside a line, and
// a crash leaves whole records behind, at most the last one cut short.
#include <string>
#include <string_view>

namespace engine {

class AppendFile {
public:
    // Appends data at the end of the file at path, creating it with mode if missing. The
    // directory must exist. False with *error when it could not be opened or written whole.
    static bool Append(const std::string& path, std::string_view data, std::string* error = nullptr,
                       unsigned mode = 0600);
};

} // namespace engine
