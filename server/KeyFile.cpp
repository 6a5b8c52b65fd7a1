/*
 * Loads a key from disk in a fixed order: check the path, read the bytes, trim the end, check the
 * length, and last look at the permissions, where a loose mode only sets a warning and the key is
 * still returned.
 */
#include "server/KeyFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

std::string KeyFile::Read(const std::string& path, const char* what, size_t minimumBytes,
                          std::string* warning) {
    if (path.empty())
        throw std::runtime_error(std::string("no ") + what + " file given (there is no built-in key)");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error(std::string("cannot read the ") + what + " file " + path + ": " +
                                 std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(std::string("the ") + what + " file " + path + " is not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot open the ") + what + " file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    std::string key = text.str();
    // Drops the newline an editor may add, so "abc\r\n" counts as 3 bytes below; white space at
    // the start or inside stays part of the key.
    while (!key.empty() &&
           (key.back() == '\n' || key.back() == '\r' || key.back() == ' ' || key.back() == '\t'))
        key.pop_back();
    if (key.size() < minimumBytes)
        throw std::runtime_error(std::string("the ") + what + " file " + path + " holds " +
                                 std::to_string(key.size()) + " bytes; it needs at least " +
                                 std::to_string(minimumBytes));
    // Any group or other bit counts, not just read: 0640 warns, 0600 does not. Otherwise the
    // caller's string is left untouched.
    if (warning && (st.st_mode & (S_IRWXG | S_IRWXO)))
        *warning = std::string("the ") + what + " file " + path + " may be read by others: chmod 600 it";
    return key;
}
