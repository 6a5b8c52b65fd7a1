/*
 * Puts path segments and commits into the service's wire form and turns its error answers into
 * BackendErrorCode values. The functions keep no state. RemoteOperatorStore tries CodeOfName on
 * the body's error name first and falls back on CodeOfStatus.
 */
#include "providers/backend/ServiceWire.h"

#include <cctype>

namespace engine {

std::string ServiceWire::EncodePart(const std::string& part) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are unsigned because isalnum is undefined for most negative values and the shift
    // must give 0 to 15. A slash, 0x2F, becomes %2F and so cannot split the segment.
    for (unsigned char c : part) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

DocValue ServiceWire::CommitBody(const std::string& commitId, const std::vector<StoreRead>& reads,
                                 const std::vector<StoreWrite>& writes) {
    DocValue body = DocValue::object();
    body["commitId"] = commitId;
    body["reads"] = DocValue::array();
    for (const auto& r : reads)
        body["reads"].push_back({{"path", r.path}, {"version", r.version}});
    body["writes"] = DocValue::array();
    for (const auto& w : writes) {
        DocValue entry = {{"kind", StoreWrite::KindName(w.kind)}, {"path", w.path}};
        // Only a delete goes without fields. Reads and writes are sent as arrays even when empty.
        if (w.kind != StoreWrite::Kind::Delete) entry["fields"] = w.fields;
        body["writes"].push_back(std::move(entry));
    }
    return body;
}

BackendErrorCode ServiceWire::CodeOfStatus(int status) {
    switch (status) {
    case 400:
    case 413:
        return BackendErrorCode::InvalidArgument;
    case 401:
    case 403:
        return BackendErrorCode::PermissionDenied;
    case 404:
        return BackendErrorCode::NotFound;
    case 409:
        // Aborted is the code on which TransactionRunner tries again.
        return BackendErrorCode::Aborted;
    case 429:
    case 502:
    case 503:
    case 504:
        return BackendErrorCode::Unavailable;
    default:
        // 500 gives Internal; 418, but also a redirect such as 302, gives InvalidArgument.
        return status >= 500 ? BackendErrorCode::Internal : BackendErrorCode::InvalidArgument;
    }
}

// Names must match exactly, case included. A code left out of this list counts as unknown.
std::optional<BackendErrorCode> ServiceWire::CodeOfName(const std::string& name) {
    for (BackendErrorCode c :
         {BackendErrorCode::Unavailable, BackendErrorCode::NotFound, BackendErrorCode::Aborted,
          BackendErrorCode::InvalidArgument, BackendErrorCode::PermissionDenied, BackendErrorCode::Cancelled,
          BackendErrorCode::Internal})
        if (name == BackendErrorName(c)) return c;
    return std::nullopt;
}

} // namespace engine
