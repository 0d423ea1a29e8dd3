#pragma once
// The outcome of one duplicate check: what the service said, or why it could
// not say.

#include <variant>

#include "api/duplicates/duplicate_check_error.h"
#include "api/duplicates/duplicate_check_outcome.h"

namespace tolvane {

using DuplicateCheckResult = std::variant<DuplicateCheckOutcome, DuplicateCheckFailure>;

inline bool isSuccess(const DuplicateCheckResult& result) {
    return std::holds_alternative<DuplicateCheckOutcome>(result);
}

}  // namespace tolvane
