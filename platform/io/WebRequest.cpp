/*
 * Sends requests through the engine's current WebClient and ties each one to its transfer, so that
 * a request destroyed in flight cancels itself.
 */
#include "platform/io/WebRequest.h"

#include <strings.h>

#include "platform/base/Current.h"
#include "platform/io/WebClient.h"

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
    return "Unknown";
}

std::shared_ptr<WebRequest> WebRequest::Head(std::string url, int timeoutSeconds) {
    return Current<WebClient>::Get().Head(std::move(url), timeoutSeconds);
}

std::shared_ptr<WebRequest> WebRequest::Send(WebRequestDef def) {
    return Current<WebClient>::Get().Send(std::move(def));
}

WebRequest::WebRequest(Key, std::string method, std::string url)
    : method_(std::move(method)), url_(std::move(url)) {}

WebRequest::~WebRequest() {
    // client_ is null once the request has completed or its client is gone, so a request may
    // outlive the client.
    if (client_) client_->Cancel(*this);
}

std::string WebRequest::responseHeader(const std::string& name) const {
    // Searched from the back so the last of repeated headers wins: after "A: 1" and "a: 2", asking
    // for "A" gives "2".
    for (auto it = responseHeaders_.rbegin(); it != responseHeaders_.rend(); ++it)
        if (::strcasecmp(it->first.c_str(), name.c_str()) == 0) return it->second;
    return {};
}

void WebRequest::OnDone(std::function<void(WebRequest&)> fn) {
    if (done()) {
        if (fn) fn(*this);
        return;
    }
    // There is one slot: a second call before completion replaces the first callback.
    onDone_ = std::move(fn);
}

} // namespace engine
