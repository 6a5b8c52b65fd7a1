#pragma once
// Composite formatting of log lines: "{0}", "{1}", ... replaced by the arguments' texts.
// Numbers take their shortest exact form (1, 0.5, 1.2), booleans "True"/"False".
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine {

namespace detail {
inline std::string ToText(const std::string& s) {
    return s;
}
inline std::string ToText(std::string_view s) {
    return std::string(s);
}
inline std::string ToText(const char* s) {
    return s ? s : "";
}
inline std::string ToText(bool b) {
    return b ? "True" : "False";
}
template <class T> std::enable_if_t<std::is_arithmetic_v<T>, std::string> ToText(T v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}
std::string Substitute(std::string_view pattern, const std::vector<std::string>& args);
} // namespace detail

template <class... Args> std::string Format(std::string_view pattern, const Args&... args) {
    return detail::Substitute(pattern, {detail::ToText(args)...});
}

} // namespace engine
