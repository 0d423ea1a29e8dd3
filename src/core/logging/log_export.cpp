/*
 * Reads this process's entries back from the system log and turns each into a LogMessage with a
 * fresh id, a numeric level and display texts. fetchOwnLogs does the reading and sorting on the
 * calling thread; TNLogger::fetchLogs runs it on a new thread after flushing the logger.
 */
#include "core/logging/log_export.h"

#include <algorithm>
#include <future>
#include <ctime>

#include <fmt/format.h>

#include "core/identity/uuid.h"
#include "core/logging/tn_logger.h"
#include "platform/system_log_reader.h"

namespace tolvane {

int logEntryLevel(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return 1;
        case LogLevel::info: return 2;
        case LogLevel::notice: return 3;
        case LogLevel::error: return 4;
        case LogLevel::fault: return 5;
    }
    // Reached only for a value outside the enumerators, which counts as undefined.
    return 0;
}

LogMessage LogMessage::make(WallTime date, std::string message, std::string category, int level) {
    return LogMessage{makeRandomUUIDString(), std::move(category), date, std::move(message), level};
}

std::string LogMessage::levelName() const {
    static const char* const names[] = {"Undefined", "Debug", "Info", "Notice", "Error", "Fault"};
    return logLevel >= 0 && logLevel <= 5 ? names[logLevel] : "Unknown";
}

std::string LogMessage::formattedDate() const {
    using namespace std::chrono;
    // Whole seconds rounded towards the past, so a time before the epoch
    // keeps a fraction between 0 and 1.
    const auto whole = floor<seconds>(date);
    // Microseconds divided by 100 keep four digits: 0.123456 s gives 1234, and a date 0.25 s
    // before the epoch gives a whole part of -1 s and 7500.
    const auto tenThousandths = duration_cast<microseconds>(date - whole).count() / 100;
    const std::time_t seconds = system_clock::to_time_t(system_clock::time_point(whole.time_since_epoch()));
    std::tm local{};
    // An empty text when the time cannot be turned into local time.
    if (!localtime_r(&seconds, &local)) return {};
    // Hour 0 is shown as 24, so 00:15 prints as 24:15; other hours stay as they are.
    const int hour = local.tm_hour == 0 ? 24 : local.tm_hour;
    // tm_mon counts from 0, and tm_year from 1900, so its remainder by 100 is the year's last two
    // digits.
    return fmt::format("{:02}/{:02}/{:02} {:02}:{:02}:{:02}.{:04}", local.tm_mon + 1, local.tm_mday,
                       local.tm_year % 100, hour, local.tm_min, local.tm_sec, tenThousandths);
}

std::string LogMessage::formattedLine() const { return formattedDate() + " [" + category + "] " + message; }

LogFetchResult fetchOwnLogs(WallTime since, const std::optional<std::vector<std::string>>& categories) {
    LogFetchResult result{{}, since};
    const auto entries = readOwnSystemLogEntries(since, categories);
    if (!entries) {
        TNLogger::shared().error(DefaultLogs::global, "Unable to fetch logs from the system log");
        return result;
    }
    result.entries.reserve(entries->size());
    for (const auto& entry : *entries) {
        result.entries.push_back(LogMessage::make(entry.time, entry.message, entry.category, logEntryLevel(entry.level)));
    }
    // Newest first; the sort is stable, so entries of equal time keep the order the reader gave
    // them.
    std::stable_sort(result.entries.begin(), result.entries.end(),
                     [](const LogMessage& a, const LogMessage& b) { return a.date > b.date; });
    // Otherwise date stays `since`.
    if (!result.entries.empty()) result.date = result.entries.front().date;
    return result;
}

}  // namespace tolvane

namespace tolvane {

std::future<LogFetchResult> TNLogger::fetchLogs(WallTime since, std::optional<std::vector<std::string>> categories) {
    // Captures this, so the logger must outlive the future; the categories are moved into the
    // task.
    return std::async(std::launch::async, [this, since, categories = std::move(categories)] {
        flush();  // what was logged before the call is part of the answer
        return fetchOwnLogs(since, categories);
    });
}

}  // namespace tolvane
