#pragma once
// The operator's key, read from a file at start. Compared through a hash of both sides, so the
// comparison takes the same time whatever the given text and however much of it is right.
#include <optional>
#include <string>

class OperatorKey {
public:
    OperatorKey() = default; // no key: every operator request is refused
    explicit OperatorKey(const std::string& key);

    bool configured() const { return digest_.has_value(); }
    bool Matches(const std::string& given) const;

private:
    static std::string Digest(const std::string& text);
    std::optional<std::string> digest_;
};
