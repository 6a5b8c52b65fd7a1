/*
 * Reads and writes a service's documents and events over HTTP with an operator key. Each store
 * operation builds a path and perhaps a JSON body, sends them through Call, then checks the shape
 * of the answer before taking values out of it. Call is the one place that sets headers, retries
 * connection errors and turns HTTP failures into a BackendErrorCode, so the operations pass its
 * error on unchanged. The address, key and timeout are set in the constructor and only read
 * afterwards. The calling thread is blocked during requests and the pauses between them.
 */
#include "providers/backend/OperatorStore.h"

#include <chrono>
#include <random>
#include <thread>

#include <sys/random.h>

#include "platform/io/AtomicFile.h"
#include "platform/io/WebClient.h"
#include "platform/io/WebRequest.h"
#include "providers/backend/ServiceWire.h"

namespace engine {

namespace {

// Returns "admin-" and 32 hex digits, two for each of 16 random bytes, high half first: 0xA7 gives
// "a7". The service applies a commit once per id, so two commits sharing an id would be taken for
// one.
std::string CommitId() {
    unsigned char bytes[16];
    // A failed or short getrandom leaves some bytes unset, so random_device then fills all 16.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    static const char* hex = "0123456789abcdef";
    std::string id = "admin-";
    for (unsigned char b : bytes) {
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 15]);
    }
    return id;
}

// A known error name in the body wins over the status: 503 with "error": "Aborted" gives Aborted,
// while 503 with no body, or with a name CodeOfName does not know, gives Unavailable.
BackendErrorCode CodeOf(int status, const DocValue& body) {
    if (body.is_object())
        if (auto e = body.find("error"); e != body.end() && e->is_string())
            if (auto known = ServiceWire::CodeOfName(e->get<std::string>())) return *known;
    return ServiceWire::CodeOfStatus(status);
}

} // namespace

RemoteOperatorStore::RemoteOperatorStore(std::string url, std::string operatorKey, int timeoutMs)
    : url_(std::move(url)), key_(std::move(operatorKey)), timeoutMs_(timeoutMs) {
    // Request paths begin with a slash, so trailing ones are cut here: "host//" becomes "host",
    // and Call does not build a double slash.
    while (!url_.empty() && url_.back() == '/')
        url_.pop_back();
}

// On a read failure key is left as it was; if the first line is blank, key is set to empty. The
// reason is written without a null check, so why must point to a string.
bool RemoteOperatorStore::ReadKeyFile(const std::string& path, std::string& key, std::string* why) {
    std::string text, error;
    switch (AtomicFile::Read(path, text, &error, 64 * 1024)) {
    case AtomicFile::ReadStatus::Missing:
        *why = "the operator key file " + path + " does not exist";
        return false;
    case AtomicFile::ReadStatus::Failed:
        *why = "cannot read the operator key file: " + error;
        return false;
    case AtomicFile::ReadStatus::Ok:
        break;
    }
    // Without a newline, find gives npos and substr keeps the whole text. Trimming \r as well
    // copes with CRLF line ends: " abc \r\n" becomes "abc". Later lines are not looked at, even
    // when the first is blank.
    text = text.substr(0, text.find('\n'));
    const size_t start = text.find_first_not_of(" \t\r");
    const size_t end = text.find_last_not_of(" \t\r");
    key = start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
    if (key.empty()) {
        *why = "the operator key file " + path + " holds no key";
        return false;
    }
    return true;
}

// Sends one request and returns the answer as a JSON object, or an error with a code and message.
// The path must begin with a slash and be encoded already, because it is appended to the address
// as it stands. For GET the body is ignored.
BackendResult<DocValue> RemoteOperatorStore::Call(const std::string& method, const std::string& path,
                                                  const std::string& body) {
    using R = BackendResult<DocValue>;
    WebRequestDef def;
    def.method = method;
    def.url = url_ + path;
    def.timeoutMs = timeoutMs_;
    def.connectTimeoutMs = 5000;
    def.headers.emplace_back("Accept", "application/json");
    def.headers.emplace_back("Authorization", "Operator " + key_);
    if (method != "GET") def.JsonBody(body);
    std::shared_ptr<WebRequest> r;
    // The same bytes again after a connection error: a commit carries its id, applied once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The waits are 400 ms before the second send and 800 ms before the third. Any other
        // result, HTTP errors included, leaves the loop at once.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
        r = WebClient::Fetch(def);
        if (r->result() != WebResult::ConnectionError) break;
    }
    if (r->result() == WebResult::ConnectionError)
        return R::Fail(BackendErrorCode::Unavailable,
                       "the service at " + url_ + " cannot be reached (" + r->error() + ")");
    // The false argument makes malformed JSON a discarded value instead of an exception. That
    // value is not an object, so the is_object tests below catch it. An empty body counts as {},
    // which leaves the caller to notice that its member is absent.
    const DocValue answer =
        r->responseBody().empty() ? DocValue::object() : DocValue::parse(r->responseBody(), nullptr, false);
    if (r->result() == WebResult::Success) {
        if (!answer.is_object())
            return R::Fail(BackendErrorCode::Internal,
                           "the service's answer to " + method + " " + path + " is not JSON");
        return R::Ok(answer);
    }
    if (r->result() == WebResult::DataProcessingError)
        return R::Fail(BackendErrorCode::Internal, "the service's answer cannot be read: " + r->error());
    std::string message = "HTTP status " + std::to_string(r->responseCode());
    if (answer.is_object())
        if (auto m = answer.find("message"); m != answer.end() && m->is_string() && !m->empty())
            message = m->get<std::string>();
    if (r->responseCode() == 401) message = "the service refused the operator key (" + message + ")";
    return R::Fail(CodeOf(r->responseCode(), answer), message);
}

BackendResult<StoredDocument> RemoteOperatorStore::Get(const std::string& path) {
    using R = BackendResult<StoredDocument>;
    // Exactly one slash is allowed: "users/ann" passes, "users" and "users/ann/x" do not. The
    // halves are encoded separately so that the slash between them stays a separator.
    const size_t slash = path.find('/');
    if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos)
        return R::Fail(BackendErrorCode::InvalidArgument, "\"" + path + "\" is not a document path");
    auto r = Call("GET",
                  "/v1/admin/doc/" + ServiceWire::EncodePart(path.substr(0, slash)) + "/" +
                      ServiceWire::EncodePart(path.substr(slash + 1)),
                  "");
    if (!r.ok()) return R::Fail(*r.error);
    StoredDocument d;
    const DocValue& j = r.value;
    // value() gives null for an absent member, so one type test covers both absent and wrongly
    // typed. The const operator[] below requires the keys to exist, so these tests must come
    // first.
    if (!j.value("exists", DocValue()).is_boolean() || !j.value("fields", DocValue()).is_object() ||
        !j.value("version", DocValue()).is_number_integer())
        return R::Fail(BackendErrorCode::Internal, "the service's answer for " + path + " is not a document");
    d.exists = j["exists"].get<bool>();
    d.fields = j["fields"];
    d.version = j["version"].get<int64_t>();
    return R::Ok(std::move(d));
}

// Each call draws a new id, which Call's resends repeat. Calling Commit again after Unavailable is
// therefore a different commit to the service, even if the first one did arrive.
BackendResult<int64_t> RemoteOperatorStore::Commit(const std::vector<StoreRead>& reads,
                                                   const std::vector<StoreWrite>& writes) {
    using R = BackendResult<int64_t>;
    const DocValue body = ServiceWire::CommitBody(CommitId(), reads, writes);
    auto r = Call("POST", "/v1/admin/commit", body.dump());
    if (!r.ok()) return R::Fail(*r.error);
    if (!r.value.value("version", DocValue()).is_number_integer())
        return R::Fail(BackendErrorCode::Internal, "the service's commit answer has no version");
    return R::Ok(r.value["version"].get<int64_t>());
}

BackendResult<std::vector<std::string>> RemoteOperatorStore::List(const std::string& collection) {
    using R = BackendResult<std::vector<std::string>>;
    auto r = Call("GET", "/v1/admin/list/" + ServiceWire::EncodePart(collection), "");
    if (!r.ok()) return R::Fail(*r.error);
    std::vector<std::string> ids;
    const DocValue list = r.value.value("ids", DocValue());
    if (!list.is_array()) return R::Fail(BackendErrorCode::Internal, "the service's list answer has no ids");
    // Entries that are not strings are left out without an error.
    for (const auto& id : list)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return R::Ok(std::move(ids));
}

BackendResult<int64_t> RemoteOperatorStore::AppendEvent(const std::string& stream,
                                                        const nlohmann::json& data) {
    using R = BackendResult<int64_t>;
    DocValue body = DocValue::object();
    body["stream"] = stream;
    // The event passes through its text form to become the DocValue the body is made of.
    body["event"] = DocValue::parse(data.dump());
    auto r = Call("POST", "/v1/admin/events", body.dump());
    if (!r.ok()) return R::Fail(*r.error);
    if (!r.value.value("id", DocValue()).is_number_integer())
        return R::Fail(BackendErrorCode::Internal, "the service's event answer has no id");
    return R::Ok(r.value["id"].get<int64_t>());
}

// Collects pages of up to 500 events until the limit is met or a page comes back short. Limit 1200
// asks for 500, 500 and 200; limit 0 sends nothing and returns an empty list. If a page fails, the
// events gathered so far are dropped and only the error is returned.
BackendResult<std::vector<StoredEvent>> RemoteOperatorStore::ListEvents(const std::string& stream,
                                                                        int64_t afterId, int limit) {
    using R = BackendResult<std::vector<StoredEvent>>;
    constexpr int kPage = 500;
    std::vector<StoredEvent> out;
    for (;;) {
        const int want = limit < 0 ? kPage : std::min(kPage, limit - static_cast<int>(out.size()));
        if (want <= 0) break;
        auto r = Call("GET",
                      "/v1/admin/events/" + ServiceWire::EncodePart(stream) +
                          "?after=" + std::to_string(afterId) + "&limit=" + std::to_string(want),
                      "");
        if (!r.ok()) return R::Fail(*r.error);
        const DocValue list = r.value.value("events", DocValue());
        if (!list.is_array())
            return R::Fail(BackendErrorCode::Internal, "the service's events answer has no events");
        for (const auto& e : list) {
            StoredEvent ev;
            ev.id = e.value("id", DocValue(0)).is_number_integer() ? e["id"].get<int64_t>() : 0;
            ev.stream =
                e.value("stream", DocValue(stream)).is_string() ? e["stream"].get<std::string>() : stream;
            // Absent data becomes JSON null, by way of the text "null".
            ev.data = nlohmann::json::parse(e.value("data", DocValue()).dump());
            ev.timeMs = e.value("timeMs", DocValue(0)).is_number_integer() ? e["timeMs"].get<int64_t>() : 0;
            // The next page starts after the highest id seen, whatever the order within this page.
            if (ev.id > afterId) afterId = ev.id;
            out.push_back(std::move(ev));
        }
        // A short page is taken as the last. With no limit and exactly 1000 events, a third, empty
        // page ends the loop.
        if (static_cast<int>(list.size()) < want) break;
    }
    return R::Ok(std::move(out));
}

} // namespace engine
