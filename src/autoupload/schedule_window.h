#pragma once
// The weekly upload window: a daily time span on chosen weekdays, in the
// user's local time. A span whose end lies before its start runs past
// midnight into the next day (22:00 to 06:00 by default); its hours after
// midnight belong to the window that began the evening before, under that
// evening's weekday.

#include <array>
#include <optional>

#include "platform/clock.h"

namespace tolvane {

struct ScheduleWindow {
    bool enabled = false;            // "scheduleAutoUploads"
    double startSeconds = 79200.0;   // seconds after local midnight
    double endSeconds = 21600.0;
    std::array<bool, 7> days{true, true, true, true, true, true, true};  // Sunday first
};

// Local calendar arithmetic (the time zone of the process, TZ).
WallTime startOfLocalDay(WallTime time);
// The start of the local day `days` days after the day of `time`.
WallTime startOfLocalDayOffset(WallTime time, int days);
// 0 Sunday ... 6 Saturday.
int localWeekday(WallTime time);

enum class WindowVerdict { inside, outside, invertedAllowed };

// Whether `now` lies in a window (both ends included). A schedule that is
// off is always inside.
WindowVerdict evaluateWindow(const ScheduleWindow& window, WallTime now);
inline bool isWithinWindow(const ScheduleWindow& window, WallTime now) {
    return evaluateWindow(window, now) != WindowVerdict::outside;
}

// The next start of a window strictly after `now` on an enabled weekday;
// none when no weekday is enabled.
std::optional<WallTime> nextWindowStart(const ScheduleWindow& window, WallTime now);

}  // namespace tolvane
