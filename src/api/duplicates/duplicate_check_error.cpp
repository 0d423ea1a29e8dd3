/*
 * Produces the short log text for any duplicate-check failure: describe() visits the failure
 * variant with Describer, which has one overload per alternative and uses the case-name helpers
 * for the two enums.
 */
#include "api/duplicates/duplicate_check_error.h"

#include <fmt/format.h>

namespace tolvane {

// The trailing return covers a value outside the listed enumerators, such as one cast from an
// integer; the switch itself names every case.
std::string_view TQAPI::caseName(DuplicateCheckError error) {
    switch (error) {
        case DuplicateCheckError::assetNotFoundInResponse: return "assetNotFoundInResponse";
        case DuplicateCheckError::missingResponseJSON: return "missingResponseJSON";
        case DuplicateCheckError::invalidResponseJSON: return "invalidResponseJSON";
        case DuplicateCheckError::invalidSearchScope: return "invalidSearchScope";
        case DuplicateCheckError::requestCreationFailed: return "requestCreationFailed";
    }
    return "unknown";
}

namespace {

std::string_view kindName(DetectDuplicateFileOperationError::Kind kind) {
    switch (kind) {
        case DetectDuplicateFileOperationError::Kind::missingMD5: return "missingMD5";
        case DetectDuplicateFileOperationError::Kind::missingContainerNode: return "missingContainerNode";
        case DetectDuplicateFileOperationError::Kind::missingFile: return "missingFile";
    }
    return "unknown";
}

struct Describer {
    std::string operator()(const TQError& error) const {
        // For example, a TQError with domain D, code 5 and user info {k: v} reads "D 5 (<type
        // description>) k=v".
        auto text = fmt::format("{} {} ({})", error.domain(), error.code(), description(error.type()));
        for (const auto& [key, value] : error.userInfo()) text += fmt::format(" {}={}", key, value);
        return text;
    }
    std::string operator()(TQAPI::DuplicateCheckError error) const {
        return fmt::format("DuplicateCheckError.{}", TQAPI::caseName(error));
    }
    std::string operator()(NetworkError error) const { return errorDescription(error); }
    std::string operator()(const DetectDuplicateFileOperationError& error) const {
        auto text = fmt::format("OperationError.{}", kindName(error.kind));
        // In the check, only the failed-digest path sets underlyingError, giving for example
        // "OperationError.missingMD5 (<provider message>)".
        if (error.underlyingError) text += fmt::format(" ({})", error.underlyingError->message());
        return text;
    }
};

}  // namespace

std::string describe(const DuplicateCheckFailure& failure) { return std::visit(Describer{}, failure); }

}  // namespace tolvane
