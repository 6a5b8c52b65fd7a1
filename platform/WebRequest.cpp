/*
 * Names request results and ties a request's life to its web client: Head passes the address on to
 * the engine's client, and the destructor cancels the request if client_ is set.
 */
#include "platform/WebRequest.h"

#include "platform/Engine.h"
#include "platform/WebClient.h"

namespace engine {

const char* WebResultName(WebResult r) {
    switch (r) {
    case WebResult::InProgress:
        return "InProgress";
    case WebResult::Success:
        return "Success";
    case WebResult::ConnectionError:
        return "ConnectionError";
    case WebResult::ProtocolError:
        return "ProtocolError";
    case WebResult::DataProcessingError:
        return "DataProcessingError";
    }
    // Reached only by a value outside the listed ones, for example one cast from an integer.
    return "Unknown";
}

std::shared_ptr<WebRequest> WebRequest::Head(std::string url, int timeoutSeconds) {
    return Engine::Current().web().Head(std::move(url), timeoutSeconds);
}

WebRequest::WebRequest(Key, std::string method, std::string url)
    : method_(std::move(method)), url_(std::move(url)) {}

WebRequest::~WebRequest() {
    if (client_) client_->Cancel(*this);
}

} // namespace engine
