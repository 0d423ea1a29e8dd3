#pragma once
// The application's log categories that the account's content writes to.

#include "core/logging/tn_logger.h"

namespace tolvane::AccountLogs {

inline const LoggingSystem app{"\U0001F4F1 App Event"};
inline const LoggingSystem node{"\U0001F517 Node CRUD"};

}  // namespace tolvane::AccountLogs
