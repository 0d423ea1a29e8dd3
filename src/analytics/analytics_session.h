#pragma once
// The analytics session identifier: 30 random letters and digits, kept while
// requests for it follow each other within 30 minutes (by the process
// clock) and replaced after a pause of 30 minutes or more. New with every
// launch. Any thread; one lock makes read-compare-update one step.

#include <string>

namespace tolvane {

inline constexpr double kAnalyticsSessionTimeoutSeconds = 1800;

std::string analyticsSessionID();
// Tests: forget the identifier, as a new launch would.
void resetAnalyticsSessionForTesting();

}  // namespace tolvane
