#pragma once
// The least level the logger writes, as TOLVANE_LOG_LEVEL sets it.

#include "platform/system_log.h"

namespace tolvane {

// The level for `setting` (null when the variable is unset): "debug",
// "info", "notice" or "default", "error", "fault"; else info. Debug lines
// (a few for every file a drain sends) are written only when asked for.
LogLevel logLevelForSetting(const char* setting);

}  // namespace tolvane
