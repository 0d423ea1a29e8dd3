#include "presentation/upload_pane/locale_numbers.h"

#include <atomic>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace tolvane {
namespace {

std::atomic<std::uint64_t> formatsMade{0};

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

enum class NumberStyle { count, percent };

// This thread's formats for one locale. ICU's formats are not to be shared
// between threads while they format, so each thread keeps its own; a change
// of the default locale makes them again. A format that could not be made
// is not kept, so the next use tries again.
const icu::NumberFormat* numberFormat(NumberStyle style) {
    struct Formats {
        std::string localeName;
        std::unique_ptr<icu::NumberFormat> count, percent;
    };
    thread_local Formats kept;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (kept.localeName != locale.getName()) {
        kept = Formats{};
        kept.localeName = locale.getName();
    }
    auto& format = style == NumberStyle::count ? kept.count : kept.percent;
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        format.reset(style == NumberStyle::count ? icu::NumberFormat::createInstance(locale, status)
                                                 : icu::NumberFormat::createPercentInstance(locale, status));
        formatsMade.fetch_add(1, std::memory_order_relaxed);
        if (U_FAILURE(status)) format.reset();
    }
    return format.get();
}

}  // namespace

std::string localeCountText(std::int64_t count) {
    const icu::NumberFormat* format = numberFormat(NumberStyle::count);
    if (!format) return fmt::format("{}", count);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(count), text);
    return utf8(text);
}

std::string localePercentText(double fraction) {
    if (!std::isfinite(fraction) || fraction < 0.0) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const icu::NumberFormat* format = numberFormat(NumberStyle::percent);
    if (!format) return fmt::format("{}%", static_cast<int>(std::lround(fraction * 100)));
    icu::UnicodeString text;
    format->format(fraction, text);
    return utf8(text);
}

std::uint64_t countNumberFormatsMade() { return formatsMade.load(std::memory_order_relaxed); }

}  // namespace tolvane
