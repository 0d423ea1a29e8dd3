#pragma once
// The analysis operations' own log category. It shares its display name with
// the application's LogSystem::machineLearning, which the manager writes to,
// so both read as one category in the log.

#include "core/logging/tn_logger.h"

namespace tolvane::AnalysisLogSystem {
inline const LoggingSystem machineLearning{"🤖 Machine Learning"};
}
