#pragma once
// Short-lived player tokens: "<player id>.<expiry, unix seconds>.<base64url HMAC-SHA256 of the first
// two parts>", signed with the key every instance reads from the same file. Checking one needs no
// database, so any instance accepts a token any other made.
#include <cstdint>
#include <optional>
#include <string>

class TokenSigner {
public:
    explicit TokenSigner(std::string key);

    std::string Sign(const std::string& userId, int64_t expiresAt) const;
    // The player id of a well-formed, correctly signed token that has not expired at `now`.
    std::optional<std::string> Verify(const std::string& token, int64_t now) const;

    static int64_t Now();

private:
    std::string Mac(const std::string& message) const;
    std::string key_;
};
