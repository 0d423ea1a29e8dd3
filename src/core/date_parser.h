#pragma once
// TQDateParser reads the service's date texts, which come in several shapes,
// and writes dates with fixed patterns in the POSIX locale; one operation
// writes a date for people in their own locale.
//
// Shapes read by date(), tried in this order:
//   1. "yyyy-MM-dd'T'HH:mm:ss"  local wall-clock time (the current zone)
//   2. "yyyy-MM-dd'T'HH:mm:ssZ" with a numeric offset such as +0200
//   3. "yyyy-MM-dd"             local midnight
//   4. "yyyy-MM-dd'T'HH:mm:ss"  read as UTC; only reached for a local time
//                               that does not exist (the hour skipped when
//                               daylight saving time starts)
//   5. ISO 8601 internet date and time with a zone designator
// Apostrophes are removed from the text first. Each formatter is made once
// and shared; the current zone is the one in force when it is made.

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tolvane {

class TQDateParser {
public:
    TQDateParser() = delete;

    static std::optional<WallTime> date(std::string_view text);
    // Local time with its numeric offset: "2024-05-01T10:20:30+0200".
    static std::optional<std::string> apiString(std::optional<WallTime> date);
    // "yyyy-MM-dd HH:mm:ss" in GMT (an " Etc/GMT" suffix is allowed) to the
    // same moment as local wall-clock time in the same pattern.
    static std::optional<std::string> localString(const std::optional<std::string>& gmtText);
    // "yyyy-MM-dd HH:mm:ss" in GMT, every " Etc/GMT" removed first.
    static std::optional<WallTime> dateFromGMTString(const std::optional<std::string>& gmtText);
    // Medium date and time in the user's locale and zone, for showing.
    static std::optional<std::string> displayString(std::optional<WallTime> date);

    // Makes the shared formatters again on next use (after a test changes
    // the current time zone or locale).
    static void resetFormattersForTesting();
};

}  // namespace tolvane
