/*
 * Creates anonymous accounts and trades an id and its secret for a signed token. Signup draws both
 * at random, stores a salted hash in the database that the id maps to, and returns the secret in
 * its reply. Token finds the database from the same id, hashes the given secret with the stored
 * salt and compares. Stored rows hold SecretHash output, so changing that function or the id
 * mapping locks out existing accounts.
 */
#include "server/AccountService.h"

#include <sodium.h>

#include "server/ApiError.h"
#include "server/ShardMap.h"

using engine::DocValue;

namespace {
// The salt serves as the key of crypto_generichash, hence a key length. Token expects stored salts
// to have exactly this size, so rows written under another value would no longer match.
const size_t kSaltBytes = crypto_generichash_KEYBYTES_MIN;

std::string Hex(const unsigned char* p, size_t n) {
    // sodium_bin2hex also writes a terminating zero, which needs the extra byte and is dropped
    // again below.
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), p, n);
    out.pop_back();
    return out;
}

// bytea as PostgreSQL writes it in text: "\x" and hex digits.
std::string Bytea(const std::string& bytes) {
    return "\\x" + Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
std::string FromBytea(const std::string& text) {
    std::string out(text.size() / 2, '\0');
    size_t n = 0;
    // The two characters of the prefix are skipped. Text that is too short, has an odd number of
    // digits or holds a character that is not hex gives an empty string, which never has the
    // length Token looks for.
    if (text.size() < 2 || sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                                          text.data() + 2, text.size() - 2, nullptr, &n, nullptr) != 0)
        return {};
    out.resize(n);
    return out;
}

std::string SecretHash(const std::string& secret, const std::string& salt) {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string RandomBytes(size_t n) {
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}
} // namespace

boost::asio::awaitable<Reply> AccountService::Signup() {
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    const std::string userId = Hex(id, sizeof id);
    const std::string secretBytes = RandomBytes(32);
    char secret[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(secret, sizeof secret, reinterpret_cast<const unsigned char*>(secretBytes.data()), 32,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    const std::string salt = RandomBytes(kSaltBytes);
    // Hashes the base64 text, not the 32 raw bytes, because that text is what the player sends
    // back to Token.
    const std::string hash = SecretHash(secret, salt);
    const PgStatement insert{
        "INSERT INTO accounts (user_id, salt, secret_hash) VALUES ($1, $2::bytea, $3::bytea)",
        {userId, Bytea(salt), Bytea(hash)}};
    // Awaited before the reply is built, so an insert that throws hands out no id or secret.
    co_await Use(db_.at(db_.shards.ForUser(userId)), insert);
    Reply reply{201, DocValue{{"userId", userId}, {"secret", std::string(secret)}}.dump()};
    co_return reply;
}

boost::asio::awaitable<Reply> AccountService::Token(const DocValue& body) {
    if (!body.is_object()) throw ApiError::BadRequest("the body must be {\"userId\": ..., \"secret\": ...}");
    auto u = body.find("userId"), s = body.find("secret");
    if (u == body.end() || s == body.end() || !u->is_string() || !s->is_string())
        throw ApiError::BadRequest("the body must be {\"userId\": ..., \"secret\": ...}");
    const std::string userId = u->get<std::string>(), secret = s->get<std::string>();
    // A malformed id, an unknown one and a wrong secret share this refusal, so the answer does not
    // tell them apart.
    const auto refused = ApiError::Unauthorized("the player id and secret do not match");
    // The id's form is checked before it chooses a database. Secrets from Signup have 43
    // characters, well under the limit.
    if (!ShardMap::IsUserId(userId) || secret.size() > 128) throw refused;
    const PgStatement find{"SELECT salt, secret_hash FROM accounts WHERE user_id = $1", {userId}};
    PgResult r = co_await Use(db_.at(db_.shards.ForUser(userId)), find);
    std::pair<std::string, std::string> stored;
    if (r.rows()) stored = {FromBytea(r.text(0, 0)), FromBytea(r.text(0, 1))};
    // An unknown player costs the same hash as a known one.
    const std::string salt = stored.first.size() == kSaltBytes ? stored.first : std::string(kSaltBytes, '\0');
    const std::string given = SecretHash(secret, salt);
    // sodium_memcmp reads the same number of bytes from both sides, so the sizes must agree first.
    // An unknown player has an empty stored hash and is refused here.
    if (stored.second.size() != given.size() ||
        sodium_memcmp(given.data(), stored.second.data(), given.size()) != 0)
        throw refused;
    // The token carries the absolute end time, while the reply gives the duration.
    const int64_t expires = TokenSigner::Now() + lifetime_;
    Reply reply{200, DocValue{{"token", signer_.Sign(userId, expires)}, {"expiresIn", lifetime_}}.dump()};
    co_return reply;
}
