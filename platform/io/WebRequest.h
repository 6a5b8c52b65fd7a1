#pragma once
// One web request, sent by the WebClient and completed on the main thread inside its Poll().
// Routines wait for it with `co_await WaitForWeb(request)`; other code may ask for a callback with
// OnDone. Dropping the last shared_ptr of a request in flight cancels it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class WebClient;

enum class WebResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };

// "InProgress", "Success", ...: the names used in the trace.
const char* WebResultName(WebResult r);

// What to send. GET and HEAD follow redirects within http(s); other methods do not.
struct WebRequestDef {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // name, value
    std::string body;                                         // sent as it is (not with GET or HEAD)
    int timeoutMs = 0;                                        // the whole transfer; 0: no limit
    int connectTimeoutMs = 0;                                 // 0: libcurl's own
    // A longer answer is cut off and the request ends as DataProcessingError.
    size_t maxResponseBytes = size_t{4} << 20;

    // The body as JSON text, with its content type.
    WebRequestDef& JsonBody(std::string text) {
        body = std::move(text);
        headers.emplace_back("Content-Type", "application/json");
        return *this;
    }
};

class WebRequest {
    // Only the WebClient builds requests, so every request is one that was sent.
    class Key {
        friend class WebClient;
        Key() = default;
    };

public:
    // A HEAD request through the running engine's web client; timeoutSeconds 0 means no limit.
    static std::shared_ptr<WebRequest> Head(std::string url, int timeoutSeconds);
    // Any request through the running engine's web client.
    static std::shared_ptr<WebRequest> Send(WebRequestDef def);

    WebRequest(Key, std::string method, std::string url);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    bool done() const { return result_ != WebResult::InProgress; }
    WebResult result() const { return result_; }
    // The final HTTP status; 0 when no answer arrived.
    int responseCode() const { return responseCode_; }
    // The answer's body (also of an error status); empty for HEAD.
    const std::string& responseBody() const { return body_; }
    // The last value of the answer's header of that name (any case); empty when it has none.
    std::string responseHeader(const std::string& name) const;
    // Why it failed, for logs; empty on success.
    const std::string& error() const { return error_; }
    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }

    // Runs once on the main thread when the request completes, right after its result is set (at
    // once if it already has one). Not run for a request dropped in flight.
    void OnDone(std::function<void(WebRequest&)> fn);

private:
    friend class WebClient;
    std::string method_, url_;
    WebResult result_ = WebResult::InProgress;
    int responseCode_ = 0;
    std::string error_, body_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    std::function<void(WebRequest&)> onDone_;
    WebClient* client_ = nullptr; // set while in flight; the client clears it on completion or shutdown
};

} // namespace engine
