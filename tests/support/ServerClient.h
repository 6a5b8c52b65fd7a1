#pragma once
// A small client of pinata-server for the tests: JSON in, status and JSON out, one keep-alive
// connection. Players sign up and carry their token; the operator carries its key.
#include <httplib.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace serverclient {

using Json = nlohmann::ordered_json;

struct Answer {
    int status = 0; // 0: no answer at all (connection refused, cut, timed out)
    Json body;
    std::string retryAfter;
};

class Client {
public:
    explicit Client(const std::string& url) : http_(std::make_unique<httplib::Client>(url)) {
        http_->set_connection_timeout(5);
        http_->set_read_timeout(20);
        http_->set_keep_alive(true);
        http_->set_tcp_nodelay(true);
    }

    std::string authorization; // "Bearer ..." or "Operator ..."

    Answer Send(const std::string& method, const std::string& path, const std::string& body = "") {
        httplib::Headers headers;
        if (!authorization.empty()) headers.emplace("Authorization", authorization);
        httplib::Result r = method == "GET"    ? http_->Get(path, headers)
                            : method == "HEAD" ? http_->Head(path, headers)
                                               : http_->Post(path, headers, body, "application/json");
        Answer a;
        if (!r) return a;
        a.status = r->status;
        a.retryAfter = r->get_header_value("Retry-After");
        if (!r->body.empty()) a.body = Json::parse(r->body, nullptr, false);
        return a;
    }
    Answer Get(const std::string& path) { return Send("GET", path); }
    Answer Post(const std::string& path, const Json& body) { return Send("POST", path, body.dump()); }

private:
    std::unique_ptr<httplib::Client> http_;
};

// A signed-up player with a token.
struct Player {
    std::string userId, secret, token;
};

inline Player SignUp(Client& c) {
    Player p;
    Answer s = c.Post("/v1/signup", Json::object());
    if (s.status != 201) return p;
    p.userId = s.body["userId"].get<std::string>();
    p.secret = s.body["secret"].get<std::string>();
    Answer t = c.Post("/v1/token", Json{{"userId", p.userId}, {"secret", p.secret}});
    if (t.status == 200) p.token = t.body["token"].get<std::string>();
    return p;
}

// A player document the game's rules accept.
inline Json ValidRecord(int currency = 0) {
    return Json{{"TotalCurrency", currency},
                {"LengthLevel", 0},
                {"SizeLevel", 1},
                {"RvCount", 0},
                {"GuardianDetected", false},
                {"ClickId", ""},
                {"AdvertisementId", ""},
                {"AdNetwork", ""},
                {"Event", {100, 200}},
                {"IsEventOnce", {false, false}},
                {"CurrentUserVersion", 1}};
}

inline Json Write(const std::string& kind, const std::string& path, const Json& fields) {
    return Json{{"kind", kind}, {"path", path}, {"fields", fields}};
}

inline Json CommitBody(const std::string& commitId, const Json& reads, const Json& writes) {
    return Json{{"commitId", commitId}, {"reads", reads}, {"writes", writes}};
}

} // namespace serverclient
