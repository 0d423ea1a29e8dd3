#include "core/localized_count.h"

#include <memory>

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "core/logging/log_excerpt.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"

namespace tolvane {

std::string formatCountMessage(std::string_view message, const std::vector<std::int64_t>& counts) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<std::int32_t>(message.size())));
    icu::MessageFormat format(pattern, icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
        TNLogger::shared().error(DefaultLogs::global, "A counted text is no valid message ({}): {}",
                                 u_errorName(status), logExcerpt(message));
        return std::string(message);
    }
    std::vector<icu::Formattable> arguments;
    arguments.reserve(counts.size());
    for (const auto count : counts) arguments.emplace_back(static_cast<int64_t>(count));
    icu::UnicodeString result;
    icu::FieldPosition ignored;
    format.format(arguments.data(), static_cast<std::int32_t>(arguments.size()), result, ignored, status);
    if (U_FAILURE(status)) {
        TNLogger::shared().error(DefaultLogs::global, "A counted text could not be formatted ({}): {}",
                                 u_errorName(status), logExcerpt(message));
        return std::string(message);
    }
    std::string text;
    result.toUTF8String(text);
    return text;
}

std::string localizedCount(std::string_view key, const std::vector<std::int64_t>& counts) {
    return formatCountMessage(localized(key), counts);
}

}  // namespace tolvane
