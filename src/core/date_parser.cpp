/*
 * Parses and formats the service's date texts with ICU date formats that are built once and
 * shared. Each DateFormat wraps one opened ICU format and its own mutex, and answers nothing when
 * opening failed. The Formatters bundle holds all of them behind a shared pointer that is made on
 * first use. The TQDateParser operations pick formatters from it: date() tries five patterns in
 * turn, and the others use one each. Text is converted between UTF-8 and UTF-16 around every ICU
 * call.
 */
#include "core/date_parser.h"

#include <memory>
#include <mutex>

#include <unicode/udat.h>
#include <unicode/ustring.h>

namespace tolvane {
namespace {

std::u16string utf16(std::string_view text) {
    // UTF-16 never needs more code units than UTF-8 has bytes, so the input's byte count is always
    // room enough.
    std::u16string result(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    // Invalid UTF-8 yields an empty string, which parse treats as no date.
    if (U_FAILURE(status)) return {};
    result.resize(static_cast<std::size_t>(length));
    return result;
}

std::string utf8(const std::u16string& text) {
    // One UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair, two units, becomes
    // four), so three bytes per unit always fits.
    std::string result(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return {};
    result.resize(static_cast<std::size_t>(length));
    return result;
}

UDate toUDate(WallTime time) {
    // UDate is milliseconds since the Unix epoch as a double, which keeps fractions of a
    // millisecond.
    return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

// Nothing for a moment the clock's time type cannot hold (ICU reads years
// far beyond it, such as 9999).
std::optional<WallTime> fromUDate(UDate milliseconds) {
    // Checked before the cast, which could not represent such a value.
    if (!checkedFromUnixSeconds(milliseconds / 1000.0)) return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double, std::milli>(milliseconds)));
}

// One ICU date format. ICU formats are not safe for concurrent use, so each
// carries its own lock.
class DateFormat {
public:
    // A fixed pattern in the POSIX locale; zone nullptr: the current zone.
    DateFormat(const char16_t* pattern, const char16_t* zone) {
        UErrorCode status = U_ZERO_ERROR;
        // A zone length of -1 means a NUL-terminated zone name; nullptr with length 0 makes ICU
        // use the default zone.
        format_ = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", zone, zone ? -1 : 0, pattern, -1, &status);
        finishOpening(status);
    }
    // Styles in the user's locale and the current zone.
    DateFormat(UDateFormatStyle dateStyle, UDateFormatStyle timeStyle) {
        UErrorCode status = U_ZERO_ERROR;
        // ICU's argument order is the time style first, then the date style; a null locale and
        // zone mean the defaults.
        format_ = udat_open(timeStyle, dateStyle, nullptr, nullptr, 0, nullptr, 0, &status);
        finishOpening(status);
    }
    ~DateFormat() {
        if (format_) udat_close(format_);
    }
    DateFormat(const DateFormat&) = delete;
    DateFormat& operator=(const DateFormat&) = delete;

    // The date when the whole text matches, nothing otherwise.
    std::optional<WallTime> parse(std::string_view text) {
        if (!format_) return std::nullopt;
        const std::u16string wide = utf16(text);
        // Catches both empty input and text that failed to convert, before taking the lock.
        if (wide.empty()) return std::nullopt;
        std::lock_guard lock(mutex_);
        UErrorCode status = U_ZERO_ERROR;
        int32_t position = 0;
        const UDate parsed = udat_parse(format_, wide.data(), static_cast<int32_t>(wide.size()), &position, &status);
        // A partial match is rejected: "2024-05-01T10:20:30+0200" read by localDateTime stops at
        // position 19 of 24, so date() moves on to zonedDateTime.
        if (U_FAILURE(status) || position != static_cast<int32_t>(wide.size())) return std::nullopt;
        return fromUDate(parsed);
    }

    std::optional<std::string> format(WallTime time) {
        if (!format_) return std::nullopt;
        std::lock_guard lock(mutex_);
        UErrorCode status = U_ZERO_ERROR;
        std::u16string text(64, u'\0');
        // On overflow ICU still returns the needed length, so the retry allocates exactly that
        // plus one for its terminator.
        int32_t length = udat_format(format_, toUDate(time), text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            text.assign(static_cast<std::size_t>(length) + 1, u'\0');
            length = udat_format(format_, toUDate(time), text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
        }
        if (U_FAILURE(status)) return std::nullopt;
        text.resize(static_cast<std::size_t>(length));
        return utf8(text);
    }

private:
    void finishOpening(UErrorCode status) {
        // A format that failed to open is closed and nulled, so parse and format answer nothing
        // instead of using it.
        if (U_FAILURE(status)) {
            if (format_) udat_close(format_);
            format_ = nullptr;
            return;
        }
        // Strict reading, as the platform's formatters do by default: no
        // rolling over of out-of-range fields, and a local time skipped by
        // a daylight-saving change does not exist.
        udat_setLenient(format_, false);
    }

    std::mutex mutex_;
    UDateFormat* format_ = nullptr;
};

struct Formatters {
    // Every formatter here is built together on first use, and those without a zone take the zone
    // in force at that moment.
    DateFormat localDateTime{u"yyyy-MM-dd'T'HH:mm:ss", nullptr};
    DateFormat zonedDateTime{u"yyyy-MM-dd'T'HH:mm:ssZ", nullptr};
    DateFormat day{u"yyyy-MM-dd", nullptr};
    DateFormat utcDateTime{u"yyyy-MM-dd'T'HH:mm:ss", u"UTC"};
    DateFormat iso8601{u"yyyy-MM-dd'T'HH:mm:ssXXXXX", u"GMT"};
    DateFormat gmtSpace{u"yyyy-MM-dd HH:mm:ss", u"GMT"};
    DateFormat localSpace{u"yyyy-MM-dd HH:mm:ss", nullptr};
    DateFormat display{UDAT_MEDIUM, UDAT_MEDIUM};
};

std::mutex formattersMutex;
// A shared pointer lets a reset drop the bundle while callers still hold and use the previous one.
std::shared_ptr<Formatters> sharedFormatters;

std::shared_ptr<Formatters> formatters() {
    std::lock_guard lock(formattersMutex);
    if (!sharedFormatters) sharedFormatters = std::make_shared<Formatters>();
    return sharedFormatters;
}

// One pass that copies what is kept: erasing each occurrence in place would
// move the rest of the text every time, quadratic in a text full of them.
std::string withoutAll(std::string_view text, std::string_view unwanted) {
    std::string result;
    result.reserve(text.size());
    // For text "2024-'05'" and unwanted "'", the kept pieces are "2024-", "05" and "", giving
    // "2024-05".
    std::size_t start = 0;
    for (std::size_t found = text.find(unwanted); found != std::string_view::npos;
         found = text.find(unwanted, start)) {
        result.append(text, start, found - start);
        start = found + unwanted.size();
    }
    result.append(text, start, std::string_view::npos);
    return result;
}

}  // namespace

std::optional<WallTime> TQDateParser::date(std::string_view text) {
    const std::string cleaned = withoutAll(text, "'");
    const auto shared = formatters();
    // The order matters: the first format that consumes the whole text wins, so a time read as
    // local is never reread as UTC.
    for (DateFormat* format : {&shared->localDateTime, &shared->zonedDateTime, &shared->day, &shared->utcDateTime,
                               &shared->iso8601}) {
        if (auto parsed = format->parse(cleaned)) return parsed;
    }
    return std::nullopt;
}

std::optional<std::string> TQDateParser::apiString(std::optional<WallTime> date) {
    if (!date) return std::nullopt;
    return formatters()->zonedDateTime.format(*date);
}

std::optional<WallTime> TQDateParser::dateFromGMTString(const std::optional<std::string>& gmtText) {
    if (!gmtText) return std::nullopt;
    // "2024-05-01 10:20:30 Etc/GMT" becomes "2024-05-01 10:20:30" before being read as GMT.
    return formatters()->gmtSpace.parse(withoutAll(*gmtText, " Etc/GMT"));
}

std::optional<std::string> TQDateParser::localString(const std::optional<std::string>& gmtText) {
    const auto date = dateFromGMTString(gmtText);
    if (!date) return std::nullopt;
    // Writes the same moment in the zone that was current when the formatters were built, not
    // necessarily the zone in force now.
    return formatters()->localSpace.format(*date);
}

std::optional<std::string> TQDateParser::displayString(std::optional<WallTime> date) {
    if (!date) return std::nullopt;
    return formatters()->display.format(*date);
}

void TQDateParser::resetFormattersForTesting() {
    std::lock_guard lock(formattersMutex);
    // Holders of the previous bundle keep it alive until they finish; only later calls see fresh
    // formatters.
    sharedFormatters.reset();
}

}  // namespace tolvane
