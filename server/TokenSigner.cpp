/*
 * Makes and checks player tokens with an HMAC over the id and expiry. Sign and Verify both go
 * through Mac, so they must feed it the same text: everything before the second dot. Verify checks
 * the form first, then the signature, then the time, and answers every failure with the same
 * nullopt.
 */
#include "server/TokenSigner.h"

#include <chrono>

#include <sodium.h>

#include "server/ShardMap.h"

TokenSigner::TokenSigner(std::string key) : key_(std::move(key)) {}

int64_t TokenSigner::Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string TokenSigner::Mac(const std::string& message) const {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    // The init, update and final calls take a key of any length; the one-shot function expects a
    // fixed size.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    // The length is given because the raw bytes may include zeros.
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::string TokenSigner::Sign(const std::string& userId, int64_t expiresAt) const {
    const std::string message = userId + "." + std::to_string(expiresAt);
    const std::string mac = Mac(message);
    char text[sodium_base64_ENCODED_LEN(crypto_auth_hmacsha256_BYTES,
                                        sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, reinterpret_cast<const unsigned char*>(mac.data()), mac.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return message + "." + text;
}

std::optional<std::string> TokenSigner::Verify(const std::string& token, int64_t now) const {
    if (token.size() > 200) return std::nullopt;
    const size_t first = token.find('.');
    if (first == std::string::npos) return std::nullopt;
    const size_t second = token.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    const std::string userId = token.substr(0, first);
    const std::string expiry = token.substr(first + 1, second - first - 1);
    // At most 18 digits keep stoll below from overflowing.
    if (!ShardMap::IsUserId(userId) || expiry.empty() || expiry.size() > 18) return std::nullopt;
    for (char c : expiry)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    size_t length = 0;
    const std::string encoded = token.substr(second + 1);
    // A longer value does not fit the buffer and fails; a shorter one is caught by the length.
    if (sodium_base642bin(mac, sizeof mac, encoded.data(), encoded.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        length != sizeof mac)
        return std::nullopt;
    const std::string expected = Mac(token.substr(0, second));
    // Compares in constant time, so timing does not show how many bytes matched.
    if (sodium_memcmp(mac, expected.data(), sizeof mac) != 0) return std::nullopt;
    // The expiry second itself is too late: 1000 fails at 1000.
    if (std::stoll(expiry) <= now) return std::nullopt;
    return userId;
}
