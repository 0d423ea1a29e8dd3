#pragma once
// Every way a duplicate check can fail. The upload managers never upload a
// file whose check failed, so each case only has to tell what went wrong.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "api/tq_error.h"
#include "transport/operation/network_error.h"

namespace tolvane {

namespace TQAPI {

// The reply did not have the shape of an image-signature answer, the
// service rejected the search scope, or no request could be made.
enum class DuplicateCheckError {
    assetNotFoundInResponse,
    missingResponseJSON,
    invalidResponseJSON,
    invalidSearchScope,
    requestCreationFailed,
};

std::string_view caseName(DuplicateCheckError error);

}  // namespace TQAPI

// Failures of the operation itself, before any request is sent.
struct DetectDuplicateFileOperationError {
    enum class Kind {
        missingMD5,            // the file provider could not give a digest
        missingContainerNode,  // neither an album node id nor a node to read it from
        missingFile,           // reserved for callers; the check itself never reports it
    };
    Kind kind;
    // For missingMD5: the provider's own error, when it gave one.
    std::optional<std::error_code> underlyingError;

    friend bool operator==(const DetectDuplicateFileOperationError&, const DetectDuplicateFileOperationError&) = default;
};

// Transport and queue failures come through unchanged as TQError; refusals
// of the service as NetworkError.
using DuplicateCheckFailure =
    std::variant<TQError, TQAPI::DuplicateCheckError, NetworkError, DetectDuplicateFileOperationError>;

// A short text for log lines.
std::string describe(const DuplicateCheckFailure& failure);

}  // namespace tolvane
