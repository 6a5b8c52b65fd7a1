#pragma once
// Whole numbers with digit grouping in the user's culture ("N0"): the grouping and separator come
// from the system locale (LC_ALL, LC_NUMERIC, LANG); the C and POSIX locales group like the
// invariant culture, "1,234,567".
#include <cstdint>
#include <string>

namespace engine {

class NumberFormat {
public:
    // The separator and group size of a locale name ("" or unknown: the invariant culture's).
    static NumberFormat ForLocale(const std::string& localeName);
    // The process's locale, from the environment (read once).
    static const NumberFormat& System();

    std::string N0(int64_t value) const;
    std::string separator = ",";
    int groupSize = 3; // 0: no grouping

    // Plain decimal digits, no grouping ("{0}").
    static std::string Plain(int64_t value) { return std::to_string(value); }
};

} // namespace engine
