#pragma once
// One web request, sent by the WebClient and completed on the main thread inside its Poll().
// Routines wait for it with `co_await WaitForWeb(request)`. Dropping the last shared_ptr of a
// request in flight cancels it.
#include <memory>
#include <string>

namespace engine {

class WebClient;

enum class WebResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };

// "InProgress", "Success", ...: the names used in the trace.
const char* WebResultName(WebResult r);

class WebRequest {
    // Only the WebClient builds requests, so every request is one that was sent.
    class Key {
        friend class WebClient;
        Key() = default;
    };

public:
    // A HEAD request through the running engine's web client; timeoutSeconds 0 means no limit.
    static std::shared_ptr<WebRequest> Head(std::string url, int timeoutSeconds);

    WebRequest(Key, std::string method, std::string url);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    bool done() const { return result_ != WebResult::InProgress; }
    WebResult result() const { return result_; }
    // The final HTTP status; 0 when no answer arrived.
    int responseCode() const { return responseCode_; }
    // Why it failed, for logs; empty on success.
    const std::string& error() const { return error_; }
    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }

private:
    friend class WebClient;
    std::string method_, url_;
    WebResult result_ = WebResult::InProgress;
    int responseCode_ = 0;
    std::string error_;
    WebClient* client_ = nullptr; // set while in flight; the client clears it on completion or shutdown
};

} // namespace engine
