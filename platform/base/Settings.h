#pragma once
// Named run-time settings ("--set KEY=VALUE"). Each is declared with a default and a line of help,
// so a wrong key or value is refused with a clear message instead of being ignored.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Settings {
public:
    enum class Type { Text, Int, Float, Bool };
    struct Entry {
        std::string key, value, help;
        Type type = Type::Text;
    };
    void Declare(const std::string& key, Type type, const std::string& defaultValue, const std::string& help);
    // False with a message when the key is unknown or the value does not parse as its type.
    bool Set(const std::string& key, const std::string& value, std::string* error);
    bool Has(const std::string& key) const { return entries_.count(key) != 0; }
    std::string Text(const std::string& key) const;
    long long Int(const std::string& key) const;
    double Float(const std::string& key) const;
    bool Bool(const std::string& key) const;
    std::vector<Entry> All() const;

private:
    static bool Valid(Type t, const std::string& v);
    std::map<std::string, Entry> entries_;
};

} // namespace engine
