/*
 * Gives each NetworkError a fixed English text and exposes the enum as std::error_code through one
 * shared category. With the std::is_error_code_enum specialisation in the header, `std::error_code
 * ec = NetworkError::timedout;` finds make_error_code by argument-dependent lookup. Then
 * ec.message() returns "The network operation timed out." through errorDescription.
 */
#include "transport/operation/network_error.h"

namespace tolvane {

std::string errorDescription(NetworkError error) {
    switch (error) {
        case NetworkError::dependencyError: return "A dependency of the network operation failed.";
        case NetworkError::invalidParameter: return "The network operation sent an invalid parameter in the request.";
        case NetworkError::timedout: return "The network operation timed out.";
        case NetworkError::unknownServerError: return "The server sent a response the app wasn't expecting.";
    }
    // Reached only for a value outside the four enumerators, such as an int cast to NetworkError.
    return "";
}

namespace {

class NetworkErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "NetworkError"; }
    std::string message(int value) const override { return errorDescription(static_cast<NetworkError>(value)); }
};

}  // namespace

const std::error_category& networkErrorCategory() {
    // A function-local static is initialised once, even under concurrent first calls. Every code
    // therefore shares this one object, and error_category equality compares addresses.
    static const NetworkErrorCategory category;
    return category;
}

std::error_code make_error_code(NetworkError error) { return {static_cast<int>(error), networkErrorCategory()}; }

}  // namespace tolvane
