#pragma once
// A refusal the service answers with: an HTTP status and one of the SDK's error names. Thrown inside
// a handler and turned into the answer at the router, so every path checks without a wall of ifs.
#include <stdexcept>
#include <string>

class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string code, const std::string& message)
        : std::runtime_error(message), status_(status), code_(std::move(code)) {}

    int status() const { return status_; }
    const std::string& code() const { return code_; }

    static ApiError BadRequest(const std::string& m) { return ApiError(400, "InvalidArgument", m); }
    static ApiError Unauthorized(const std::string& m) { return ApiError(401, "PermissionDenied", m); }
    static ApiError Forbidden(const std::string& m) { return ApiError(403, "PermissionDenied", m); }
    static ApiError NotFound(const std::string& m) { return ApiError(404, "NotFound", m); }
    static ApiError Conflict(const std::string& m) { return ApiError(409, "Aborted", m); }
    static ApiError TooLarge(const std::string& m) { return ApiError(413, "InvalidArgument", m); }
    static ApiError Unavailable(const std::string& m) { return ApiError(503, "Unavailable", m); }
    static ApiError Internal(const std::string& m) { return ApiError(500, "Internal", m); }

private:
    int status_;
    std::string code_;
};
