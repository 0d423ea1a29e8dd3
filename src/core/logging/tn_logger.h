#pragma once
// The process-wide logger. Every module names a category (LoggingSystem)
// and a level; the message is formatted at the call site with fmt syntax
// ("{}" placeholders; a literal brace is doubled) and written to the system
// log without the caller waiting. Never log a token, password or secret.

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/logging/log_export.h"
#include "platform/system_log.h"

namespace tolvane {

// A log category: its display name becomes the category of every entry.
struct LoggingSystem {
    std::string categoryName;
    bool isEnabled = true;
};

// Messages that belong to no module's own category.
namespace DefaultLogs {
inline const LoggingSystem global{"No Category"};
}

class TNLogger {
public:
    static TNLogger& shared();

    template <typename... Args>
    void debug(const LoggingSystem& category, fmt::format_string<Args...> format, Args&&... args) {
        log(category, LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(const LoggingSystem& category, fmt::format_string<Args...> format, Args&&... args) {
        log(category, LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void notice(const LoggingSystem& category, fmt::format_string<Args...> format, Args&&... args) {
        log(category, LogLevel::notice, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(const LoggingSystem& category, fmt::format_string<Args...> format, Args&&... args) {
        log(category, LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void fault(const LoggingSystem& category, fmt::format_string<Args...> format, Args&&... args) {
        log(category, LogLevel::fault, format, std::forward<Args>(args)...);
    }

    // Hands a formatted message to the writer; returns at once. Levels below
    // the minimum are dropped here, after formatting, as a system with that
    // level disabled would.
    void write(const LoggingSystem& category, LogLevel level, std::string message);

    // The lowest level written. Starts from TOLVANE_LOG_LEVEL ("debug",
    // "info", "notice" or "default", "error", "fault"), else info: debug
    // lines only when asked for (log_level_setting.h).
    void setMinimumLevel(LogLevel level);
    LogLevel minimumLevel() const;

    // Waits until every message handed over before the call is written
    // (tests, and the end of the process).
    void flush();

    // The entries this process wrote since `since`, of the given categories
    // when there is a list, newest first, read on a thread of their own
    // after the messages handed over before the call are written
    // (fetchOwnLogs in log_export.h).
    std::future<LogFetchResult> fetchLogs(WallTime since, std::optional<std::vector<std::string>> categories);

    // How many category names have a system logger so far (the table only
    // grows: one entry per distinct name).
    std::size_t categoryLoggerCount();

private:
    template <typename... Args>
    void log(const LoggingSystem& category, LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
        if (!category.isEnabled) return;  // disabled categories are never formatted
        write(category, level, fmt::format(format, std::forward<Args>(args)...));
    }
};

}  // namespace tolvane
