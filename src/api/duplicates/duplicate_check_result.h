#pragma once
// The outcome of one duplicate check: what the service said, or why it could
// not say.

#include "api/duplicates/duplicate_check_error.h"
#include "api/duplicates/duplicate_check_outcome.h"
#include "core/perishable.h"

namespace tolvane {

using DuplicateCheckResult = Result<DuplicateCheckOutcome, DuplicateCheckFailure>;

}  // namespace tolvane
