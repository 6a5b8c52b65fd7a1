#pragma once
// A key the service reads from a file at start: the token key and the operator key. There is no
// built-in key; a missing, empty or short file stops the start with the reason.
#include <string>

class KeyFile {
public:
    // The file's bytes, trailing white space trimmed. Throws std::runtime_error naming the file and
    // the problem. `warning` gets a text when others may read the file.
    static std::string Read(const std::string& path, const char* what, size_t minimumBytes,
                            std::string* warning);
};
