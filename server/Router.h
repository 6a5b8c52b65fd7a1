#pragma once
// Turns one request into one answer: limits, who is asking (a player's token or the operator's key),
// which service answers, and every failure as {"error": ..., "message": ...}.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "server/AccountService.h"
#include "server/DocumentService.h"
#include "server/EventService.h"
#include "server/OperatorKey.h"
#include "server/RateLimiter.h"
#include "server/TokenSigner.h"

class Router {
public:
    struct Request {
        std::string method; // "GET", "HEAD", "POST", ...
        std::string target; // path and query, percent-encoded
        std::string authorization;
        std::string body;
        std::string address; // the client's
    };
    struct Answer {
        int status = 200;
        std::string body;
        int retryAfter = 0; // seconds, for 429
    };

    Router(Databases& db, const TokenSigner& signer, const OperatorKey& operatorKey, int tokenLifetime,
           double rateLimit, double signupLimit);

    boost::asio::awaitable<Answer> Handle(const Request& request);

    static Answer Error(int status, const std::string& code, const std::string& message);
    // Percent-decoding of one path segment; false when it is malformed.
    static bool Decode(const std::string& in, std::string& out);

private:
    boost::asio::awaitable<Answer> Route(const Request& r);
    std::string Player(const Request& r) const;
    void RequireOperator(const Request& r) const;

    Databases& db_;
    const TokenSigner& signer_;
    const OperatorKey& operatorKey_;
    AccountService accounts_;
    DocumentService documents_;
    EventService events_;
    RateLimiter requests_;
    RateLimiter signups_;
};
