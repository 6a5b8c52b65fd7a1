/*
 * Keeps settings as text in a map and converts them at each read. Declare must come first, since
 * Set refuses an unknown key, then checks the value against the declared type before storing it.
 * The typed readers do no checking: an undeclared key reads as empty text, 0 or false.
 */
#include "platform/base/Settings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace engine {

void Settings::Declare(const std::string& key, Type type, const std::string& defaultValue,
                       const std::string& help) {
    // Declaring a key again replaces the whole entry, including a value already set. The default
    // is stored without a check.
    entries_[key] = Entry{key, defaultValue, help, type};
}

bool Settings::Valid(Type t, const std::string& v) {
    switch (t) {
    case Type::Text:
        return true;
    case Type::Int: {
        if (v.empty()) return false;
        // strtoll reports overflow through errno but never clears it, so an older error would
        // reject a good value.
        errno = 0;
        char* end = nullptr;
        std::strtoll(v.c_str(), &end, 10);
        // The whole text must be used up: "12px" stops at the p and is refused.
        return errno == 0 && end && *end == '\0';
    }
    case Type::Float: {
        if (v.empty()) return false;
        errno = 0;
        char* end = nullptr;
        const double d = std::strtod(v.c_str(), &end);
        // strtod accepts "inf" and "nan" without an error, so finiteness is tested separately.
        return errno == 0 && end && *end == '\0' && std::isfinite(d);
    }
    case Type::Bool:
        return v == "true" || v == "false" || v == "1" || v == "0";
    }
    return false;
}

bool Settings::Set(const std::string& key, const std::string& value, std::string* error) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        if (error) *error = "unknown setting '" + key + "' (see --help for the list)";
        return false;
    }
    if (!Valid(it->second.type, value)) {
        // Indexed by Type, so the order must match the enum.
        static const char* names[] = {"a text", "an integer", "a finite number", "a boolean (true/false)"};
        if (error)
            *error = "setting '" + key + "' expects " + names[static_cast<int>(it->second.type)] + ", got '" +
                     value + "'";
        return false;
    }
    it->second.value = value;
    return true;
}

std::string Settings::Text(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? std::string() : it->second.value;
}

long long Settings::Int(const std::string& key) const {
    return std::strtoll(Text(key).c_str(), nullptr, 10);
}
double Settings::Float(const std::string& key) const {
    return std::strtod(Text(key).c_str(), nullptr);
}
bool Settings::Bool(const std::string& key) const {
    auto v = Text(key);
    return v == "true" || v == "1";
}

std::vector<Settings::Entry> Settings::All() const {
    std::vector<Entry> out;
    // The map's order makes the list sorted by key.
    for (auto& [k, e] : entries_)
        out.push_back(e);
    return out;
}

} // namespace engine
