#pragma once
// Log categories of the service API module.

#include "core/logging/tn_logger.h"

namespace tolvane::APILogging {

inline const LoggingSystem createNodeOperation{"\U0001F517 Create Node Operation"};
inline const LoggingSystem detectDuplicateOperation{"\u2601\uFE0F Detect Duplicate Operation"};
inline const LoggingSystem tqapi{"\u2601\uFE0F Tolvane API"};

}  // namespace tolvane::APILogging
