#pragma once
// Errors of the network module, usable as std::error_code, and the log
// category of the network operation scheduler and the download operations.

#include <string>
#include <system_error>

#include "core/logging/tn_logger.h"

namespace tolvane {

enum class NetworkError { dependencyError = 0, invalidParameter = 1, timedout = 2, unknownServerError = 3 };

// The fixed English description shown to the user, e.g. timedout:
// "The network operation timed out."
std::string errorDescription(NetworkError error);

const std::error_category& networkErrorCategory();
std::error_code make_error_code(NetworkError error);

namespace NetworkLogging {
inline const LoggingSystem networkManager{"📡 Network Manager"};
}

}  // namespace tolvane

template <>
struct std::is_error_code_enum<tolvane::NetworkError> : std::true_type {};
