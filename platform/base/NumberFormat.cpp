#include "platform/base/NumberFormat.h"

#include <cstdlib>
#include <locale>

namespace engine {

NumberFormat NumberFormat::ForLocale(const std::string& name) {
    NumberFormat f;
    if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return f;
    try {
        std::locale loc(name);
        const auto& np = std::use_facet<std::numpunct<char>>(loc);
        const std::string grouping = np.grouping();
        if (grouping.empty() || grouping[0] <= 0) return f; // the locale does not group: keep invariant
        f.groupSize = grouping[0];
        const char sep = np.thousands_sep();
        // Some locales use a narrow no-break space, which numpunct<char> cannot carry.
        f.separator = (sep == '\0' || static_cast<unsigned char>(sep) >= 0x80) ? std::string("\u202F")
                                                                               : std::string(1, sep);
    } catch (const std::exception&) {
        // A locale that is not installed: the invariant culture's grouping.
    }
    return f;
}

const NumberFormat& NumberFormat::System() {
    static const NumberFormat f = [] {
        for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
            const char* v = std::getenv(var);
            if (v && *v) return ForLocale(v);
        }
        return NumberFormat{};
    }();
    return f;
}

std::string NumberFormat::N0(int64_t value) const {
    const bool negative = value < 0;
    // Unsigned arithmetic keeps the most negative value printable.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    const int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        out.push_back(digits[static_cast<size_t>(i)]);
        const int left = n - 1 - i;
        if (groupSize > 0 && left > 0 && left % groupSize == 0) out += separator;
    }
    return negative ? "-" + out : out;
}

} // namespace engine
