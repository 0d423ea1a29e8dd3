/*
 * Gives each MLOperationError a fixed English text and supplies the error category that turns the
 * enum into a std::error_code. make_error_code pairs the enum's integer with that one category.
 * Because the header declares the enum an error-code enum, an MLOperationError converts to
 * std::error_code implicitly, and message() returns these texts.
 */
#include "analysis/ml_operation_error.h"

namespace tolvane {

std::string errorDescription(MLOperationError error) {
    switch (error) {
        case MLOperationError::dependencyError: return "A dependency of the network operation failed.";
        case MLOperationError::dataRetrievalFailed: return "Unable to retrieve image data";
        case MLOperationError::classificationFailed: return "Failed to perform classification";
        case MLOperationError::imageCreationFailed: return "Failed to create CIImage from data";
        case MLOperationError::orientationFailed: return "No image metadata present to determine orientation";
    }
    // Reached by any integer outside the five cases, such as 0 or 99 passed to message().
    return "Unknown image analysis error";
}

namespace {
class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "MLOperationError"; }
    std::string message(int value) const override { return errorDescription(static_cast<MLOperationError>(value)); }
};
}  // namespace

const std::error_category& mlOperationErrorCategory() {
    // A single static instance matters because std::error_code compares categories by address.
    // Initialising a function-local static is thread-safe since C++11.
    static const Category category;
    return category;
}

std::error_code make_error_code(MLOperationError error) {
    return {static_cast<int>(error), mlOperationErrorCategory()};
}

}  // namespace tolvane
