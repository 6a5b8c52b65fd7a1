#include "platform/io/WebRequest.h"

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

WebRequest::WebRequest(Key, std::string method, std::string url)
    : method_(std::move(method)), url_(std::move(url)) {}

WebRequest::~WebRequest() {
    if (client_) client_->Cancel(*this);
}

} // namespace engine
