#pragma once
// Reads back the entries that this process wrote to the system log: from the
// journal when entries go there (matched on this process's id and boot and
// on the category field system_log.cpp writes), otherwise from the log file
// and its rotated predecessors. Entries written before this process started
// are never returned, even when an earlier process had the same id.

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/system_log_file.h"

namespace tolvane {

// The entries written since `since`, oldest first, restricted to the given
// category names when there is a list (an empty list matches nothing).
// Nothing when the log cannot be opened or read.
std::optional<std::vector<SystemLogFileEntry>> readOwnSystemLogEntries(
    WallTime since, const std::optional<std::vector<std::string>>& categories);

// The same from the journal or from the file, whichever the caller names
// (tests read the road they wrote to).
std::optional<std::vector<SystemLogFileEntry>> readOwnJournalEntries(
    WallTime since, const std::optional<std::vector<std::string>>& categories);
std::optional<std::vector<SystemLogFileEntry>> readOwnLogFileEntries(
    WallTime since, const std::optional<std::vector<std::string>>& categories);

// When this process started, by the kernel's account (the epoch when unknown).
WallTime processStartTime();

}  // namespace tolvane
