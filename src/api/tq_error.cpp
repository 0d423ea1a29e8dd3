/*
 * Maps between the numeric codes and the kinds of service-layer failures, and gives each kind its
 * short text. A TQError keeps a code, extra facts and a kind. Only the constructor that takes a
 * kind sets both the code and the kind together.
 */
#include "api/tq_error.h"

#include <utility>

namespace tolvane {

// Inverse of rawValue for the listed codes, e.g. 402 gives billingError; any other code, such as 0
// or 403, gives nothing.
std::optional<TQAPIErrorType> tqAPIErrorTypeFromRawValue(int rawValue) {
    switch (rawValue) {
        case 1: return TQAPIErrorType::invalidFormedRequest;
        case 2: return TQAPIErrorType::nilRequest;
        case 3: return TQAPIErrorType::sessionTaskFailure;
        case 4: return TQAPIErrorType::requestCanceled;
        case 5: return TQAPIErrorType::sessionError;
        case 100: return TQAPIErrorType::emptyResponse;
        case 401: return TQAPIErrorType::unauthorized;
        case 402: return TQAPIErrorType::billingError;
        case 9999: return TQAPIErrorType::unknown;
        default: return std::nullopt;
    }
}

std::string_view description(TQAPIErrorType type) {
    switch (type) {
        case TQAPIErrorType::invalidFormedRequest: return "invalidly formed request";
        case TQAPIErrorType::nilRequest: return "nil request";
        case TQAPIErrorType::sessionTaskFailure: return "session task failure";
        case TQAPIErrorType::requestCanceled: return "request cancelled";
        case TQAPIErrorType::sessionError: return "session error";
        case TQAPIErrorType::emptyResponse: return "empty response";
        case TQAPIErrorType::unauthorized: return "session request is unauthorized";
        case TQAPIErrorType::billingError: return "account suspended or closed";
        case TQAPIErrorType::unknown: return "unknown error";
    }
    // Reached only for a value outside the listed kinds, such as one cast from an unlisted
    // integer; it reads the same as unknown.
    return "unknown error";
}

TQError::TQError(TQAPIErrorType type, ErrorUserInfo userInfo)
    : code_(rawValue(type)), userInfo_(std::move(userInfo)), type_(type) {}

// The kind keeps its default, unknown, even when the code matches a kind: code 401 leaves type()
// unknown until setType is called.
TQError::TQError(std::string_view, int code, ErrorUserInfo userInfo) : code_(code), userInfo_(std::move(userInfo)) {}

}  // namespace tolvane
