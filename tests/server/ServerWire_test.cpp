// The answers as they stand on the wire: status line in the request's HTTP version, the headers every
// answer carries, a length that matches the body (none for HEAD), keep-alive as the request asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/ServerFixture.h"
#include "tests/support/CaseName.h"

using serverfixture::RawExchange;
using serverfixture::SharedServer;

namespace {

SharedServer& TheServer() {
    static SharedServer shared;
    return shared;
}

std::string Exchange(const std::string& bytes) {
    return RawExchange(TheServer().server->port(), bytes);
}

struct Answer {
    std::string statusLine;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    bool hasHeader(const std::string& h) const {
        for (const auto& x : headers)
            if (x == h) return true;
        return false;
    }
    bool hasHeaderNamed(const std::string& name) const {
        for (const auto& x : headers)
            if (x.rfind(name + ":", 0) == 0) return true;
        return false;
    }
};

// Splits the stream into answers by their Content-Length (HEAD answers have no body).
std::vector<Answer> Answers(const std::string& stream, bool head) {
    std::vector<Answer> out;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t end = stream.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "an answer without the end of its header: " << stream.substr(at);
            break;
        }
        Answer a;
        size_t line = at;
        while (line < end) {
            const size_t next = stream.find("\r\n", line);
            const std::string text = stream.substr(line, std::min(next, end) - line);
            if (a.statusLine.empty())
                a.statusLine = text;
            else
                a.headers.push_back(text);
            line = std::min(next, end) + 2;
        }
        size_t length = 0;
        for (const auto& h : a.headers)
            if (h.rfind("Content-Length: ", 0) == 0) length = std::stoul(h.substr(16));
        at = end + 4;
        if (!head) {
            a.body = stream.substr(at, length);
            EXPECT_EQ(a.body.size(), length) << "the body is shorter than its length says";
            at += length;
        }
        out.push_back(std::move(a));
    }
    return out;
}

struct WireCase {
    const char* name;
    std::string request;
    bool head;
    std::vector<std::string> statusLines; // one per answer, in order
    std::vector<std::string> firstHas;    // headers of the first answer
    std::vector<std::string> lastHas;     // headers of the last answer
    std::vector<std::string> firstLacks;  // header names the first answer must not carry
};
using casename::PrintTo;

class ServerWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(ServerWire, AnswersCarryTheirLengthHeadersAndKeepAliveAsAsked) {
    const WireCase& c = GetParam();
    const std::vector<Answer> answers = Answers(Exchange(c.request), c.head);
    ASSERT_EQ(answers.size(), c.statusLines.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        const Answer& a = answers[i];
        EXPECT_EQ(a.statusLine, c.statusLines[i]);
        for (const char* h :
             {"Server: pinata-server", "Content-Type: application/json", "Cache-Control: no-store"})
            EXPECT_TRUE(a.hasHeader(h)) << h << " missing from answer " << i;
        EXPECT_TRUE(a.hasHeaderNamed("Content-Length"));
        if (!c.head && !a.body.empty()) {
            EXPECT_EQ(a.body.front(), '{') << a.body;
        }
    }
    for (const auto& h : c.firstHas)
        EXPECT_TRUE(answers.front().hasHeader(h)) << h;
    for (const auto& h : c.lastHas)
        EXPECT_TRUE(answers.back().hasHeader(h)) << h;
    for (const auto& h : c.firstLacks)
        EXPECT_FALSE(answers.front().hasHeaderNamed(h)) << h;
}

const std::string kHealth = R"({"status":"ok"})";
const std::string kHealthLength = "Content-Length: " + std::to_string(kHealth.size());

INSTANTIATE_TEST_SUITE_P(
    Requests, ServerWire,
    ::testing::Values(
        WireCase{"HeadHasTheLengthOfTheBodyItLeavesOut",
                 "HEAD /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                 true,
                 {"HTTP/1.1 200 OK"},
                 {kHealthLength, "Connection: close"},
                 {},
                 {}},
        WireCase{"TwoRequestsOnOneConnectionThenClose",
                 "GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\nConnection: "
                 "close\r\n\r\n",
                 false,
                 {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
                 {kHealthLength},
                 {"Connection: close"},
                 {"Connection"}},
        WireCase{"Http10IsAnsweredInKindAndClosed",
                 "GET /health HTTP/1.0\r\n\r\n",
                 false,
                 {"HTTP/1.0 200 OK"},
                 {kHealthLength},
                 {},
                 {"Connection"}},
        WireCase{"Http10KeepAliveIsConfirmed",
                 "GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /health HTTP/1.0\r\n\r\n",
                 false,
                 {"HTTP/1.0 200 OK", "HTTP/1.0 200 OK"},
                 {"Connection: keep-alive"},
                 {},
                 {}},
        WireCase{"AMissingTokenAsksForABearerToken",
                 "GET /v1/doc/Data/All%20Data HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                 false,
                 {"HTTP/1.1 401 Unauthorized"},
                 {"WWW-Authenticate: Bearer", "Connection: close"},
                 {},
                 {}},
        WireCase{"AnUnknownEndpointIsNotFound",
                 "GET /v2/nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                 false,
                 {"HTTP/1.1 404 Not Found"},
                 {"Connection: close"},
                 {},
                 {"WWW-Authenticate", "Retry-After"}}),
    casename::ByName{});

} // namespace
