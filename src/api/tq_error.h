#pragma once
// Failures of the service layer that happen below HTTP (no request, a request
// that cannot be built, no task, cancellation, transport errors, a missing
// response). HTTP statuses are never turned into these errors: callers judge
// the status and the reply's "Code" themselves.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The kind of a failure; the raw value is the error's code.
enum class TQAPIErrorType : int {
    invalidFormedRequest = 1,
    nilRequest = 2,
    sessionTaskFailure = 3,
    requestCanceled = 4,
    sessionError = 5,
    emptyResponse = 100,
    unauthorized = 401,
    billingError = 402,
    unknown = 9999,
};

// The kind for a code; nothing for any code that names no kind.
std::optional<TQAPIErrorType> tqAPIErrorTypeFromRawValue(int rawValue);
inline int rawValue(TQAPIErrorType type) { return static_cast<int>(type); }
// A short English description ("request cancelled"), used in log and error texts.
std::string_view description(TQAPIErrorType type);

// Extra facts about a failure, such as the transport's own message.
using ErrorUserInfo = std::map<std::string, std::string>;

class TQError {
public:
    static constexpr std::string_view errorDomain = "TQAPIErrorDomain";

    explicit TQError(TQAPIErrorType type, ErrorUserInfo userInfo = {});
    // The general form (domain, code, user info). Every error of this class
    // belongs to one domain, so the given domain is ignored; the kind stays
    // unknown because a bare code does not say which kind was meant.
    TQError(std::string_view ignoredDomain, int code, ErrorUserInfo userInfo = {});

    std::string_view domain() const { return errorDomain; }
    int code() const { return code_; }
    const ErrorUserInfo& userInfo() const { return userInfo_; }

    TQAPIErrorType type() const { return type_; }
    void setType(TQAPIErrorType type) { type_ = type; }

private:
    int code_;
    ErrorUserInfo userInfo_;
    TQAPIErrorType type_ = TQAPIErrorType::unknown;
};

}  // namespace tolvane
