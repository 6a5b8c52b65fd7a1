/*
 * Turns backend error codes into text, reads required document fields and finds the installed
 * backend. A missing field or backend is raised as an exception, so callers never get a null to
 * check.
 */
#include "platform/sdk/BackendSdk.h"

#include <stdexcept>

#include "platform/base/Current.h"

namespace engine {

const char* BackendErrorName(BackendErrorCode c) {
    switch (c) {
    case BackendErrorCode::Unavailable:
        return "Unavailable";
    case BackendErrorCode::NotFound:
        return "NotFound";
    case BackendErrorCode::Aborted:
        return "Aborted";
    case BackendErrorCode::InvalidArgument:
        return "InvalidArgument";
    case BackendErrorCode::PermissionDenied:
        return "PermissionDenied";
    case BackendErrorCode::Cancelled:
        return "Cancelled";
    case BackendErrorCode::Internal:
        return "Internal";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer.
    return "Internal";
}

std::string BackendError::ToString() const {
    return std::string(BackendErrorName(code)) + ": " + message;
}

const DocValue& DocumentSnapshot::Get(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) throw std::out_of_range("field '" + key + "' is missing from " + path);
    // Dereferencing a json iterator gives the field's value, not a key and value pair.
    return *it;
}

BackendSdk& BackendSdk::Current() {
    BackendSdk* b = engine::Current<BackendSdk>::Find();
    if (!b) throw std::logic_error("no backend is installed");
    return *b;
}

} // namespace engine
