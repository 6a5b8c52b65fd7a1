/*
 * Copies the pattern in one pass, swapping each {index} for its argument; anything else in braces
 * stays as written. Inserted text is not scanned again.
 */
#include "platform/base/StringFormat.h"

namespace engine::detail {

std::string Substitute(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{') {
            size_t close = pattern.find('}', i);
            if (close != std::string_view::npos && close > i + 1) {
                size_t index = 0;
                bool digits = true;
                for (size_t k = i + 1; k < close; ++k) {
                    if (pattern[k] < '0' || pattern[k] > '9')
                        digits = false;
                    else
                        index = index * 10 + static_cast<size_t>(pattern[k] - '0');
                }
                // With one argument "a", "{0} {1} {x}" becomes "a {1} {x}".
                if (digits && index < args.size()) {
                    out += args[index];
                    // The loop's own increment then steps past the closing brace.
                    i = close;
                    continue;
                }
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

} // namespace engine::detail
