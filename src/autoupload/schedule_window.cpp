/*
 * Turns the weekly window into verdicts and dates in the process's local time. Local midnights
 * come from mktime's calendar normalisation. evaluateWindow checks both the span that starts today
 * and the one carried over from yesterday evening. nextWindowStart walks forward day by day to the
 * next enabled start.
 */
#include "autoupload/schedule_window.h"

#include <ctime>

namespace tolvane {

namespace {

WallTime plusSeconds(WallTime time, double seconds) {
    return time + std::chrono::duration_cast<WallTime::duration>(Seconds(seconds));
}

std::tm localParts(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

WallTime startOfLocalDayOffset(WallTime time, int days) {
    std::tm parts = localParts(time);
    // mktime normalises an overflowing or negative day, so 31 January plus one becomes 1 February;
    // days are counted on the calendar, not as 86400-second steps, which keeps midnights right
    // across daylight-saving changes.
    parts.tm_mday += days;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    parts.tm_isdst = -1;  // let the zone decide for that day
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

WallTime startOfLocalDay(WallTime time) { return startOfLocalDayOffset(time, 0); }

int localWeekday(WallTime time) { return localParts(time).tm_wday; }

WindowVerdict evaluateWindow(const ScheduleWindow& window, WallTime now) {
    if (!window.enabled) return WindowVerdict::inside;
    const bool crossesMidnight = window.endSeconds < window.startSeconds;
    const WallTime today = startOfLocalDay(now);

    // The window that starts today.
    const int weekday = localWeekday(now);
    if (window.days[static_cast<std::size_t>(weekday)]) {
        const WallTime start = plusSeconds(today, window.startSeconds);
        const WallTime end = crossesMidnight ? plusSeconds(startOfLocalDayOffset(now, 1), window.endSeconds)
                                             : plusSeconds(today, window.endSeconds);
        // Only a computed end before the computed start lands here; isWithinWindow counts this
        // verdict as allowed.
        if (end < start) return WindowVerdict::invertedAllowed;
        if (start <= now && now <= end) return WindowVerdict::inside;
    }
    // The window that started yesterday evening and runs into today.
    if (crossesMidnight) {
        // Example, 22:00 to 06:00 with Tuesday 03:00 as now: today's span starts Tuesday 22:00 and
        // misses, so Monday 22:00 to Tuesday 06:00 is tried, under Monday's switch.
        const WallTime yesterday = startOfLocalDayOffset(now, -1);
        if (window.days[static_cast<std::size_t>(localWeekday(yesterday))]) {
            const WallTime start = plusSeconds(yesterday, window.startSeconds);
            const WallTime end = plusSeconds(today, window.endSeconds);
            if (start <= now && now <= end) return WindowVerdict::inside;
        }
    }
    return WindowVerdict::outside;
}

std::optional<WallTime> nextWindowStart(const ScheduleWindow& window, WallTime now) {
    // Eight days, 0 to 7: when only today's weekday is on and its start has passed, the same
    // weekday a week later still answers.
    for (int days = 0; days <= 7; ++days) {
        const WallTime day = startOfLocalDayOffset(now, days);
        if (!window.days[static_cast<std::size_t>(localWeekday(day))]) continue;
        const WallTime start = plusSeconds(day, window.startSeconds);
        if (start > now) return start;
    }
    return std::nullopt;
}

}  // namespace tolvane
