#pragma once
// One operation's test in a scheduler pass: may it run under the machine's
// present state? The tests run in a fixed order and the first that fails
// decides, so the power source is asked only as far as needed.

#include "transport/operation/runnable_conditions.h"

namespace tolvane {

// In order: a threshold above 1 or not a number never runs (no owner sets
// one, and it could never be met); the battery level must lie in
// [threshold, 1.0]; the charging state, the network health and the network
// type must be allowed; last, low-power mode blocks unless allowed.
bool conditionsAllowRunning(const RunnableConditions& conditions, NetworkHealth health, NetworkType type,
                            const PowerManager& power);

}  // namespace tolvane
