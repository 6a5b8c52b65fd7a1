/*
 * Answers HTTP requests with JSON from maps in memory, on a loopback port and a thread of its own,
 * so the client is tested over real connections. The constructor registers the routes, binds a
 * port and waits until the server runs; the destructor stops it and joins the thread. A client
 * signs up, trades its id and secret for a token, then reads documents and commits writes together
 * with the versions it read. Operator routes take a fixed key instead. Handlers that touch the
 * maps hold one mutex, and tests steer the answers through public switches and read back what
 * arrived.
 */
#pragma once
// A stand-in of the studio's service that keeps to its wire contract (docs/server.md) in memory:
// accounts, tokens, versioned documents, commits and events applied once per id, and the
// operator endpoints (key "op-key"). For tests of the client side without PostgreSQL; the real
// service has tests of its own.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace testnet {

using Json = nlohmann::ordered_json;

// Draws n digits and moves the generator on, so calls in handlers have to be made under the mutex
// that guards it.
inline std::string Hex(std::mt19937_64& rng, int n) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(hex[rng() % 16]);
    return s;
}

// The service as the contract has it, in memory: accounts, tokens, versioned documents,
// commits and events applied once per id.
class FakeService {
public:
    // The handlers run on the server's threads, not on the test's. Each one that uses the maps
    // takes the lock first, and the private helpers rely on that and do not lock again.
    FakeService() {
        server_.Post("/v1/signup", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++signups;
            const std::string id = Hex(rng_, 32), secret = Hex(rng_, 43);
            secrets_[id] = secret;
            Answer(res, 201, {{"userId", id}, {"secret", secret}});
        });
        server_.Post("/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++tokenRequests;
            const Json b = Json::parse(req.body, nullptr, false);
            const std::string id = b.value("userId", ""), secret = b.value("secret", "");
            // The count comes first because operator[] would add an empty secret for an unknown
            // id.
            if (!secrets_.count(id) || secrets_[id] != secret)
                return Error(res, 401, "PermissionDenied", "no such account");
            // The running number makes each token different. Older tokens of the account keep
            // working until they are cleared, and tokenLife is only reported to the client:
            // nothing here expires by time.
            const std::string token = id + "." + std::to_string(++tokenSerial_);
            tokens_[token] = id;
            Answer(res, 200, {{"token", token}, {"expiresIn", tokenLife.load()}});
        });
        server_.Get(R"(/v1/doc/([^/]+)/([^/]+))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        std::string uid;
                        if (!Authorized(req, res, uid)) return;
                        const std::string path = req.matches[1].str() + "/" + req.matches[2].str();
                        if (!Readable(uid, path)) return Error(res, 403, "PermissionDenied", "not yours");
                        // A missing document is no error: it is answered with 200, exists false
                        // and version 0. Commit takes version 0 to mean "not there", so a client
                        // can make a creation depend on it.
                        auto it = docs_.find(path);
                        const bool exists = it != docs_.end();
                        Answer(res, 200,
                               {{"path", path},
                                {"exists", exists},
                                {"fields", exists ? it->second.fields : Json::object()},
                                {"version", exists ? it->second.version : 0}});
                    });
        server_.Post("/v1/commit", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the token is looked at, so commits refused with 401 are in this
            // number but not in commitIds.
            ++commitRequests;
            std::string uid;
            if (!Authorized(req, res, uid)) return;
            const Json b = Json::parse(req.body, nullptr, false);
            const std::string cid = b.value("commitId", "");
            commitIds.push_back(cid);
            // A commit id seen before gets the recorded status and body again, and nothing is
            // applied twice. The account is part of the key, so equal ids from two accounts do not
            // meet.
            if (auto seen = answered_.find(uid + "/" + cid); seen != answered_.end()) {
                res.status = seen->second.first;
                res.set_content(seen->second.second, "application/json");
                return;
            }
            Commit(uid, b, res);
            // Refusals are recorded as well. A client that was told 409 must send its next attempt
            // under a new id, or it gets the same 409 back.
            answered_[uid + "/" + cid] = {res.status, res.body};
        });
        server_.Post("/v1/events", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::string uid;
            if (!Authorized(req, res, uid)) return;
            const Json b = Json::parse(req.body, nullptr, false);
            const std::string key = uid + "/" + b.value("eventId", "");
            if (!eventIds_.count(key)) {
                // The id is the place in the list counted from one, taken before the event is
                // added: with two events kept, the next gets 3. A repeat skips this block and is
                // answered with its first id.
                eventIds_[key] = static_cast<int64_t>(events.size()) + 1;
                Json e = b;
                // The user comes from the token and replaces any userId in the body.
                e["userId"] = uid;
                events.push_back(e);
            }
            Answer(res, 200, {{"id", eventIds_[key]}});
        });
        server_.Get(R"(/v1/admin/doc/([^/]+)/([^/]+))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (!Operator(req, res)) return;
                        const std::string path = req.matches[1].str() + "/" + req.matches[2].str();
                        auto it = docs_.find(path);
                        const bool exists = it != docs_.end();
                        Answer(res, 200,
                               {{"path", path},
                                {"exists", exists},
                                {"fields", exists ? it->second.fields : Json::object()},
                                {"version", exists ? it->second.version : 0}});
                    });
        server_.Post("/v1/admin/commit", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!Operator(req, res)) return;
            // The empty user id marks the operator, for whom Commit skips the ownership check.
            // Nothing is recorded under a commit id here, so a repeated request is applied again.
            Commit("", Json::parse(req.body, nullptr, false), res);
        });
        server_.Get(R"(/v1/admin/list/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!Operator(req, res)) return;
            Json ids = Json::array();
            // The slash belongs to the prefix, so a collection whose name merely begins with the
            // same letters is not listed.
            const std::string prefix = req.matches[1].str() + "/";
            for (const auto& [path, doc] : docs_)
                if (path.rfind(prefix, 0) == 0) ids.push_back(path.substr(prefix.size()));
            Answer(res, 200, {{"ids", ids}});
        });
        server_.Post("/v1/admin/events", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!Operator(req, res)) return;
            Json b = Json::parse(req.body, nullptr, false);
            // Shares the list and the numbering with the players' events, but has no user and is
            // not checked for repeats.
            events.push_back({{"stream", b["stream"]}, {"event", b["event"]}, {"userId", ""}});
            Answer(res, 200, {{"id", static_cast<int64_t>(events.size())}});
        });
        server_.Get(
            R"(/v1/admin/events/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!Operator(req, res)) return;
                // The bound is exclusive: after=2 starts with id 3. The limit counts the events
                // put in the answer, not those passed over for being in another stream.
                const int64_t after = req.has_param("after") ? std::stoll(req.get_param_value("after")) : 0;
                const int64_t limit = req.has_param("limit") ? std::stoll(req.get_param_value("limit")) : 100;
                Json list = Json::array();
                for (size_t i = 0; i < events.size() && static_cast<int64_t>(list.size()) < limit; ++i)
                    if (static_cast<int64_t>(i) + 1 > after && events[i]["stream"] == req.matches[1].str())
                        list.push_back({{"id", static_cast<int64_t>(i) + 1},
                                        {"stream", events[i]["stream"]},
                                        {"data", events[i]["event"]},
                                        {"timeMs", 0},
                                        {"userId", events[i].value("userId", "")}});
                Answer(res, 200, {{"events", list}});
            });
        auto health = [this](const httplib::Request&, httplib::Response& res) {
            // Needs no lock, since the status is atomic and no map is touched.
            res.status = healthStatus.load();
        };
        server_.Get("/health", health);
        // The port is known before the thread starts, so url() is right as soon as the constructor
        // is done.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 times 5 ms, or 2.5 seconds, for the server to run, so that a first
        // request does not come too early.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FakeService() {
        // Stopping makes the listening call return, which lets the join finish. The thread must be
        // joined before the members go, as it uses them and a running std::thread may not be
        // destroyed.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Skips the checks of Commit but takes a new version, so a client that read the document
    // earlier gets a conflict on its next commit.
    void Put(const std::string& path, Json fields) {
        std::lock_guard<std::mutex> lock(mutex_);
        docs_[path] = {std::move(fields), ++version_};
    }
    // Returns a copy made under the lock. A missing document gives nullopt, which keeps it apart
    // from one without fields.
    std::optional<Json> Doc(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = docs_.find(path);
        if (it == docs_.end()) return std::nullopt;
        return it->second.fields;
    }
    // The accounts stay, so a client can get a new token with the secret it has.
    void RevokeTokens() {
        std::lock_guard<std::mutex> lock(mutex_);
        tokens_.clear();
    }
    // Tokens go too, or a client could carry on with the one it holds. Its id and secret are then
    // refused with 401.
    void ForgetAccounts() {
        std::lock_guard<std::mutex> lock(mutex_);
        secrets_.clear();
        tokens_.clear();
    }

    // Atomic because the test reads them without the lock while handlers count. commitsApplied
    // leaves out refused and repeated commits, so its distance from commitRequests shows them.
    std::atomic<int> signups{0}, tokenRequests{0}, commitRequests{0}, commitsApplied{0};
    std::atomic<int> conflictsToForce{0}; // answered 409 before anything is looked at
    std::atomic<int> healthStatus{200};
    std::atomic<int> tokenLife{900};
    std::atomic<int> failWith{0}; // a status every commit gets, with its error name in failName
    // This string and the two lists below are not atomic, and handlers use them under the private
    // mutex. Touch them from a test only while no request is under way.
    std::string failName;
    std::vector<std::string> commitIds;
    std::vector<Json> events;

private:
    struct Doc_ {
        Json fields;
        // The service-wide counter at the last write, not a count of this document's own changes.
        int64_t version = 0;
    };

    static void Answer(httplib::Response& res, int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }
    static void Error(httplib::Response& res, int status, const char* name, const std::string& message) {
        Answer(res, status, {{"error", name}, {"message", message}});
    }
    // Writes the 401 answer itself on failure, so a caller just returns. uid is filled only on
    // success.
    bool Authorized(const httplib::Request& req, httplib::Response& res, std::string& uid) {
        const std::string auth = req.get_header_value("Authorization");
        // The header has to begin with "Bearer ", and the token starts after those seven
        // characters. Any other form ends up like an unknown token.
        auto it = auth.rfind("Bearer ", 0) == 0 ? tokens_.find(auth.substr(7)) : tokens_.end();
        if (it == tokens_.end()) {
            Error(res, 401, "PermissionDenied", "bad token");
            return false;
        }
        uid = it->second;
        return true;
    }
    bool Operator(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == "Operator op-key") return true;
        Error(res, 401, "PermissionDenied", "no operator key");
        return false;
    }
    // For reading only: the shared document is open to each player here, while Commit lets a
    // player write nothing but their own.
    static bool Readable(const std::string& uid, const std::string& path) {
        return path == "GameData/" + uid || path == "Data/All Data";
    }
    // Applies all the writes or none. Forced answers come first, then the versions read, then the
    // writes one by one on a copy.
    void Commit(const std::string& uid, const Json& b, httplib::Response& res) {
        // Goes before the forced conflicts, so none of those are used up while it is set.
        if (failWith) return Error(res, failWith, failName.c_str(), "forced");
        if (conflictsToForce > 0) {
            // One is used per commit: set to 2, two commits get 409 and the third is examined.
            --conflictsToForce;
            return Error(res, 409, "Aborted", "a document changed since it was read");
        }
        for (const auto& r : b["reads"]) {
            auto it = docs_.find(r["path"]);
            // A document that is not there counts as version 0, the same number the read route
            // gives for it.
            const int64_t now = it == docs_.end() ? 0 : it->second.version;
            if (now != r["version"].get<int64_t>())
                return Error(res, 409, "Aborted", "a document changed since it was read");
        }
        // The writes go into a copy, so an error at the third write leaves no trace of the first
        // two.
        std::map<std::string, Doc_> next = docs_;
        // Taken before the writes are checked, so a refused commit can leave a gap in the numbers.
        // That does no harm, as versions are only compared for equality. All documents written by
        // one commit get the same number.
        const int64_t v = ++version_;
        for (const auto& w : b["writes"]) {
            const std::string path = w["path"], kind = w["kind"];
            if (!uid.empty() && path != "GameData/" + uid)
                return Error(res, 403, "PermissionDenied", "not yours");
            // Looks in the copy, so a write sees the earlier ones of its own commit: a delete
            // followed by an update of the same path ends in 404.
            auto it = next.find(path);
            if (kind == "update" && it == next.end())
                return Error(res, 404, "NotFound", "no document " + path);
            if (kind == "delete") {
                next.erase(path);
                continue;
            }
            // A replace starts from nothing and other kinds start from the fields already there.
            // With a=1 and b=2 stored, writing b=3 leaves only b=3 after a replace, but a=1 and
            // b=3 otherwise.
            Json fields = kind == "replace" || it == next.end() ? Json::object() : it->second.fields;
            for (auto f = w["fields"].begin(); f != w["fields"].end(); ++f)
                fields[f.key()] = f.value();
            next[path] = {fields, v};
        }
        docs_ = std::move(next);
        ++commitsApplied;
        Answer(res, 200, {{"version", v}});
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    // The fixed seed gives the same ids and secrets, in order of signup, in each run.
    std::mt19937_64 rng_{42};
    std::map<std::string, std::string> secrets_, tokens_;
    std::map<std::string, Doc_> docs_;
    // Status and body of the first answer, by user id and commit id.
    std::map<std::string, std::pair<int, std::string>> answered_;
    std::map<std::string, int64_t> eventIds_;
    int64_t version_ = 0, tokenSerial_ = 0;
};

} // namespace testnet
