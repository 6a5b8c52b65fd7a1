/*
 * Takes a request from its target and authorization to the service that answers it. Handle runs
 * Route and turns what is thrown beneath it into error answers, so the helpers and Route's own
 * checks just throw ApiError. Route answers /health first, then counts the request against its
 * address, then picks an endpoint by the number and names of the path's pieces. Player endpoints
 * check the method, then the token, then the body or the path's names before they await a service;
 * operator endpoints check the key first and then use the same document and event services.
 */
#include "server/Router.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "server/ApiError.h"
#include "server/ServerLog.h"

using engine::DocValue;

namespace {
// Empty pieces are kept: "/v1/doc" gives "", "v1", "doc", and a trailing slash adds one more "".
// Route's part counts depend on that. At the last piece `at` is npos, and substr stops at the end
// of the text.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// How deep the body's maps and lists nest, counted on the text before it is parsed: the parser,
// the checks and the writer all recurse, and 64 KiB of brackets would run them out of stack.
size_t Depth(const std::string& text) {
    // {"a":["["]} gives 2: the brace makes 1, the first bracket 2, and the bracket inside quotes
    // is skipped. Whether brackets match is left to the parser.
    size_t depth = 0, deepest = 0;
    bool inText = false, escaped = false;
    for (char c : text) {
        if (inText) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // text and expose the brackets behind it to counting.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            // Reached only above zero; a stray closing bracket would otherwise wrap the unsigned
            // count to its maximum.
            --depth;
        }
    }
    return deepest;
}

// An empty body counts as an object only where the caller allows it, as sign-up does; elsewhere it
// reaches the parser and fails there. 64 levels pass, 65 are refused.
DocValue ParseBody(const std::string& body, bool emptyIsObject) {
    if (body.empty() && emptyIsObject) return DocValue::object();
    if (Depth(body) > 64) throw ApiError::BadRequest("the body nests deeper than 64 levels");
    try {
        return DocValue::parse(body);
    } catch (const nlohmann::json::exception& e) {
        throw ApiError::BadRequest(std::string("the body is not valid JSON: ") + e.what());
    }
}

// Turns Decode's false into an ApiError. Route uses it for query names and values as well as for
// path pieces.
std::string Segment(const std::string& raw) {
    std::string out;
    if (!Router::Decode(raw, out))
        throw ApiError::BadRequest("a path segment has a malformed percent-escape");
    return out;
}

// Only a missing key gives the fallback: "limit=" is present but empty, and is refused.
int64_t Number(const std::map<std::string, std::string>& query, const char* key, int64_t fallback,
               int64_t least, int64_t most) {
    auto it = query.find(key);
    if (it == query.end()) return fallback;
    int64_t v = 0;
    auto res = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    // from_chars stops at the first character it cannot use, so the end is compared too: "10x"
    // stops after two of three characters and is refused. A value too large for int64_t sets
    // res.ec.
    if (res.ec != std::errc() || res.ptr != it->second.data() + it->second.size() || v < least || v > most)
        throw ApiError::BadRequest(std::string(key) + " must be a whole number from " +
                                   std::to_string(least) + " to " + std::to_string(most));
    return v;
}
} // namespace

// The router keeps references to db, signer and operatorKey, so all three must outlive it. Each
// limiter gets its rate and a multiple of it: 200 requests come with 400, 5 sign-ups with 20.
Router::Router(Databases& db, const TokenSigner& signer, const OperatorKey& operatorKey, int tokenLifetime,
               double rateLimit, double signupLimit)
    : db_(db), signer_(signer), operatorKey_(operatorKey), accounts_(db, signer, tokenLifetime),
      documents_(db), events_(db), requests_(rateLimit, rateLimit * 2),
      signups_(signupLimit, signupLimit * 4) {}

// Building the body as a DocValue lets dump escape quotes and control characters in the message.
Router::Answer Router::Error(int status, const std::string& code, const std::string& message) {
    return Answer{status, DocValue{{"error", code}, {"message", message}}.dump(), 0};
}

// "%2F" becomes 2 * 16 + 15 = 47, a slash; a plus sign stays a plus sign. On false, `out` may hold
// the part decoded so far.
bool Router::Decode(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must exist before they are read: "%4" has size 2, so 0 + 2 reaches the end
        // and it is refused.
        if (i + 2 >= in.size()) return false;
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// Returns the id the token was signed for, which the services then receive as the caller. The
// scheme must stand at the very start, with this exact case and one space.
std::string Router::Player(const Request& r) const {
    static const std::string prefix = "Bearer ";
    if (r.authorization.rfind(prefix, 0) != 0)
        throw ApiError::Unauthorized("this request needs a player token (Authorization: Bearer ...)");
    auto who = signer_.Verify(r.authorization.substr(prefix.size()), TokenSigner::Now());
    if (!who) throw ApiError::Unauthorized("the token is not valid or has expired: get a new one");
    return *who;
}

// Returns normally only when the key matches. A missing scheme, an instance without a key and a
// wrong key each get their own message.
void Router::RequireOperator(const Request& r) const {
    static const std::string prefix = "Operator ";
    if (r.authorization.rfind(prefix, 0) != 0)
        throw ApiError::Unauthorized("operator requests need the operator key (Authorization: Operator ...)");
    if (!operatorKey_.configured())
        throw ApiError::Unauthorized("this instance was started without an operator key");
    if (!operatorKey_.Matches(r.authorization.substr(prefix.size())))
        throw ApiError::Unauthorized("the operator key is wrong");
}

// The coroutine holds `request` by reference, so the caller must keep it alive until the answer is
// there.
boost::asio::awaitable<Router::Answer> Router::Handle(const Request& request) {
    try {
        Answer answer = co_await Route(request);
        co_return answer;
    } catch (const ApiError& e) {
        co_return Error(e.status(), e.code(), e.what());
    } catch (const PgError& e) {
        // SQLSTATE class 08 is a connection failure, 57P a server shutting down or starting, 57014
        // a cancelled statement. They are passing troubles, so the client is told to try again.
        if (e.connectionLost() || e.sqlState().rfind("08", 0) == 0 || e.sqlState().rfind("57P", 0) == 0 ||
            e.sqlState() == "57014") {
            co_return Error(503, "Unavailable", "a database is unreachable; try again");
        }
        // A serialization failure or a deadlock: PostgreSQL rolled the transaction back, so the
        // client can read again and repeat it.
        if (e.sqlState() == "40001" || e.sqlState() == "40P01")
            co_return Error(409, "Aborted", "the commit met another one; read again and retry");
        // The details go to the log; the client gets only a general text.
        ServerLog::Line("database error (" + e.sqlState() + "): " + e.what());
        co_return Error(500, "Internal", "the database refused the request");
    } catch (const std::exception& e) {
        ServerLog::Line(std::string("internal error: ") + e.what());
        co_return Error(500, "Internal", "the service failed to answer");
    }
}

// Splitting happens before decoding, so an escaped slash (%2F) stays inside its name and does not
// change the number of parts.
boost::asio::awaitable<Router::Answer> Router::Route(const Request& r) {
    const size_t q = r.target.find('?');
    const std::string path = r.target.substr(0, q);
    std::map<std::string, std::string> query;
    if (q != std::string::npos)
        for (const auto& pair : Split(r.target.substr(q + 1), '&')) {
            const size_t eq = pair.find('=');
            // Only the first equals sign divides: "a=b=c" gives "a" the value "b=c". A pair
            // without one is ignored, and of repeated names the last wins.
            if (eq != std::string::npos) query[Segment(pair.substr(0, eq))] = Segment(pair.substr(eq + 1));
        }
    const bool get = r.method == "GET", post = r.method == "POST";

    // Answered ahead of the limiter, so frequent health probes neither use up an address's
    // allowance nor get a 429.
    if (path == "/health") {
        if (!get && r.method != "HEAD") throw ApiError(405, "InvalidArgument", "/health takes GET or HEAD");
        if (!db_.AllHealthy()) throw ApiError::Unavailable("a database is unreachable");
        co_return Answer{200, "{\"status\":\"ok\"}", 0};
    }

    // Zero lets the request through; any other result is the wait handed to the client as
    // retryAfter.
    if (int wait = requests_.Take(r.address)) {
        Answer a = Error(429, "Unavailable", "too many requests from this address; slow down");
        a.retryAfter = wait;
        co_return a;
    }

    const auto parts = Split(path, '/'); // "", "v1", ...
    if (parts.size() < 3 || parts[0] != "" || parts[1] != "v1")
        throw ApiError::NotFound("no such endpoint: " + path.substr(0, 100));
    const std::string& what = parts[2];
    // Called once the path has matched, so a known path with the wrong method gives 405 and not
    // 404.
    auto method = [&](bool ok, const char* m) {
        if (!ok) throw ApiError(405, "InvalidArgument", path.substr(0, 100) + " takes " + m);
    };

    if (what == "signup" && parts.size() == 3) {
        method(post, "POST");
        // A second limit on top of the general one: a sign-up has to pass both.
        if (int wait = signups_.Take(r.address)) {
            Answer a = Error(429, "Unavailable", "too many sign-ups from this address; slow down");
            a.retryAfter = wait;
            co_return a;
        }
        // The value is dropped; the call is there to refuse a body that is not JSON.
        ParseBody(r.body, true);
        Reply reply = co_await accounts_.Signup();
        co_return Answer{reply.status, reply.body, 0};
    }
    if (what == "token" && parts.size() == 3) {
        method(post, "POST");
        const DocValue body = ParseBody(r.body, false);
        Reply reply = co_await accounts_.Token(body);
        co_return Answer{reply.status, reply.body, 0};
    }
    if (what == "doc" && parts.size() == 5) {
        method(get, "GET");
        const std::string player = Player(r);
        const std::string collection = Segment(parts[3]), document = Segment(parts[4]);
        Reply reply = co_await documents_.Read(collection, document, player);
        co_return Answer{reply.status, reply.body, 0};
    }
    if (what == "commit" && parts.size() == 3) {
        method(post, "POST");
        const std::string player = Player(r);
        DocValue body = ParseBody(r.body, false);
        Reply reply = co_await documents_.Commit(std::move(body), player);
        co_return Answer{reply.status, reply.body, 0};
    }
    if (what == "events" && parts.size() == 3) {
        method(post, "POST");
        const std::string player = Player(r);
        DocValue body = ParseBody(r.body, false);
        Reply reply = co_await events_.Append(std::move(body), player);
        co_return Answer{reply.status, reply.body, 0};
    }
    if (what == "admin" && parts.size() >= 4) {
        // Checked before `op` is looked at, so without the key an unknown operator path gives the
        // same refusal as a real one.
        RequireOperator(r);
        const std::string& op = parts[3];
        Reply reply;
        // Stands in the operator's calls where a player's id would be.
        const std::string none;
        // The counts are one higher than for players because of "admin": /v1/admin/doc/c/d splits
        // into six parts. For "events" the count also chooses: five parts read a stream, four
        // append.
        if (op == "doc" && parts.size() == 6) {
            method(get, "GET");
            const std::string collection = Segment(parts[4]), document = Segment(parts[5]);
            reply = co_await documents_.Read(collection, document, none);
        } else if (op == "commit" && parts.size() == 4) {
            method(post, "POST");
            DocValue body = ParseBody(r.body, false);
            reply = co_await documents_.Commit(std::move(body), none);
        } else if (op == "list" && parts.size() == 5) {
            method(get, "GET");
            const std::string collection = Segment(parts[4]);
            reply = co_await documents_.List(collection);
        } else if (op == "events" && parts.size() == 5) {
            method(get, "GET");
            const int64_t after = Number(query, "after", 0, 0, INT64_MAX);
            // The cast cannot lose anything, as Number refuses values above 1000.
            const int limit = static_cast<int>(Number(query, "limit", 100, 1, 1000));
            const std::string stream = Segment(parts[4]);
            reply = co_await events_.List(stream, after, limit);
        } else if (op == "events" && parts.size() == 4) {
            method(post, "POST");
            DocValue body = ParseBody(r.body, false);
            reply = co_await events_.Append(std::move(body), none);
        } else {
            throw ApiError::NotFound("no such endpoint: " + path.substr(0, 100));
        }
        co_return Answer{reply.status, reply.body, 0};
    }
    throw ApiError::NotFound("no such endpoint: " + path.substr(0, 100));
}
