#pragma once
// The HTTP statuses the service answers with, by name.

#include <optional>

namespace tolvane {

enum class TQAPIResponseCode : int {
    ok = 200,
    created = 201,
    accepted = 202,
    movedPerm = 301,
    movedTemp = 302,
    seeOther = 303,
    badRequest = 400,
    unauthorized = 401,
    paymentRequired = 402,
    forbidden = 403,
    notFound = 404,
    methodNotAllowed = 405,
    badAccept = 406,
    conflict = 409,
    gone = 410,
    unsupportedMediaType = 415,
    slowDown = 420,
    tooManyRequests = 429,
    internalError = 500,
    notImplemented = 501,
    serviceUnavailable = 503,
};

// The named status; nothing for a status without a name here (204, 502, ...).
std::optional<TQAPIResponseCode> tqAPIResponseCodeFromRawValue(int status);
inline int rawValue(TQAPIResponseCode code) { return static_cast<int>(code); }

}  // namespace tolvane
