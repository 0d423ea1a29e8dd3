#pragma once
// One entry of the application's own log as read back for support: its
// category, time, text and level, with the texts the copy-logs action and
// support tools show.

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/system_log.h"

namespace tolvane {

// Levels as the log store numbers them: 0 undefined, 1 debug, 2 info,
// 3 notice (the default level), 4 error, 5 fault.
int logEntryLevel(LogLevel level);

struct LogMessage {
    std::string id;  // a new random UUID for every entry read (not stable across reads)
    std::string category;
    WallTime date;
    std::string message;
    int logLevel = 0;

    static LogMessage make(WallTime date, std::string message, std::string category, int level);

    // "Undefined", "Debug", "Info", "Notice", "Error", "Fault"; "Unknown"
    // for any other number.
    std::string levelName() const;
    // MM/dd/yy kk:mm:ss.SSSS in the local time zone, the hour counted 01 to
    // 24 (midnight is 24) and the fraction cut to four digits.
    std::string formattedDate() const;
    // formattedDate() + " [" + category + "] " + message.
    std::string formattedLine() const;
};

struct LogFetchResult {
    std::vector<LogMessage> entries;  // newest first
    WallTime date;                    // of the newest entry, else the start date
};

// What fetchLogs does, on the calling thread: the entries this process
// wrote since `since` (of the given categories only, when there is a list;
// an empty list matches none), newest first, entries of equal time in the
// order they were written. A log that cannot be read gives no entries and
// logs "Unable to fetch logs from the system log" at error level.
LogFetchResult fetchOwnLogs(WallTime since, const std::optional<std::vector<std::string>>& categories);

}  // namespace tolvane
