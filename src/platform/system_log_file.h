#pragma once
// The file form of the system log, used when no journal listens: one entry per
// line in appStateDir()/logs/tolvane.log ($XDG_STATE_HOME, by default
// ~/.local/state), mode 0600, rotated by size into tolvane.log.1 (newest) ...
// tolvane.log.N (oldest).
//
// Line layout (tab-separated, so a reader can split it without guessing):
//   <UTC time, ISO 8601 with microseconds>\t<level name>\t<process id>\t<subsystem>\t<category>\t<message>
// Level names are "Debug", "Info", "Notice", "Error", "Fault". In the message a
// backslash is written "\\", a tab "\t", a line feed "\n" and a carriage
// return "\r", so one entry always stays one line.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/system_log.h"

namespace tolvane {

struct SystemLogFileEntry {
    WallTime time;
    LogLevel level = LogLevel::notice;
    long processId = 0;
    std::string subsystem;
    std::string category;
    std::string message;
};

// "Debug", "Info", "Notice", "Error", "Fault".
std::string_view systemLogLevelName(LogLevel level);

std::string formatSystemLogLine(const SystemLogFileEntry& entry);  // without the line feed
std::optional<SystemLogFileEntry> parseSystemLogLine(std::string_view line);

// The current log file and its rotated predecessors, newest first (only
// those that exist).
std::filesystem::path systemLogFilePath();
std::vector<std::filesystem::path> systemLogFiles();

// True when entries go to the journal rather than to the file.
bool systemLogUsesJournal();

// One entry for systemLogWriteAll; the views must outlive the call.
struct SystemLogEntryToWrite {
    LogLevel level = LogLevel::notice;
    std::string_view subsystem;
    std::string_view category;
    std::string_view message;
};

// The entries in their order, as systemLogWrite would write each, with the
// file found once and flushed once for them all (a writer that took a burst
// of messages pays for one).
void systemLogWriteAll(const std::vector<SystemLogEntryToWrite>& entries);

// Testing hooks. A folder set here forces the file sink into that folder;
// std::nullopt restores the normal choice. The rotation limits apply to the
// file sink from the next entry on.
void setSystemLogFolderForTesting(std::optional<std::filesystem::path> folder);
void setSystemLogRotationForTesting(std::size_t maxFileBytes, int keptOldFiles);
// How many times the file sink flushed its file so far.
std::size_t systemLogFileFlushesForTesting();

}  // namespace tolvane
