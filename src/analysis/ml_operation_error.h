#pragma once
// Why an image analysis ended without a record, usable as std::error_code.

#include <string>
#include <system_error>

namespace tolvane {

enum class MLOperationError {
    dependencyError = 1,
    dataRetrievalFailed,
    classificationFailed,
    imageCreationFailed,
    orientationFailed,
};

// The fixed English description, e.g. dataRetrievalFailed:
// "Unable to retrieve image data".
std::string errorDescription(MLOperationError error);

const std::error_category& mlOperationErrorCategory();
std::error_code make_error_code(MLOperationError error);

}  // namespace tolvane

template <>
struct std::is_error_code_enum<tolvane::MLOperationError> : std::true_type {};
