#pragma once
// The system log: the journal when journald listens (SYSLOG_IDENTIFIER
// "tolvane", the subsystem in TOLVANE_SUBSYSTEM), otherwise a rotated log
// file in the application's state folder (journald is often absent in
// containers, where sd_journal_send succeeds and drops the message).
//
// Implemented in system_log.cpp. Never pass a token, password or secret.

#include <string_view>

namespace tolvane {

enum class LogLevel { debug, info, notice, error, fault };

// One entry with the given subsystem (the bundle identifier) and category
// (a category's display name). Thread-safe; never fails towards the caller.
void systemLogWrite(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message);

// One line in the general system log, for the service client's own
// problems (subsystem: the bundle identifier, category "general").
void systemLogGeneral(LogLevel level, std::string_view message);

}  // namespace tolvane
