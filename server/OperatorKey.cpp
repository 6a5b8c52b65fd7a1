/*
 * Keeps a fixed-length hash of the operator's key, never the key itself, and checks a given text
 * by hashing it the same way.
 */
#include "server/OperatorKey.h"

#include <sodium.h>

OperatorKey::OperatorKey(const std::string& key) : digest_(Digest(key)) {}

std::string OperatorKey::Digest(const std::string& text) {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       nullptr, 0);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool OperatorKey::Matches(const std::string& given) const {
    if (!digest_) return false;
    const std::string d = Digest(given);
    // Both digests have the same length, so d.size() fits either.
    return sodium_memcmp(d.data(), digest_->data(), d.size()) == 0;
}
