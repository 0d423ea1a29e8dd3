#include "core/localized_count.h"

#include <atomic>
#include <memory>
#include <unordered_map>

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "core/logging/log_excerpt.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"

namespace tolvane {

namespace {

std::atomic<std::uint64_t> messagesCompiled{0};

// Past this many messages the cache starts again: the table holds a few
// dozen counted texts, so only messages built in code could fill it.
constexpr std::size_t kMostMessagesKept = 64;

// The compiled messages of this thread for one locale. ICU's formats are
// not to be shared between threads while they format, so each thread keeps
// its own; a change of the default locale starts the cache again.
struct CompiledMessages {
    std::string localeName;
    std::unordered_map<std::string, std::unique_ptr<icu::MessageFormat>> formats;
};

// The compiled message, or null when it is no valid message (logged; not
// kept, so each use says so).
const icu::MessageFormat* compiledMessage(std::string_view message) {
    thread_local CompiledMessages cache;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (cache.localeName != locale.getName()) {
        cache.formats.clear();
        cache.localeName = locale.getName();
    }
    const std::string key(message);
    if (auto found = cache.formats.find(key); found != cache.formats.end()) return found->second.get();

    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<std::int32_t>(message.size())));
    auto format = std::make_unique<icu::MessageFormat>(pattern, locale, status);
    messagesCompiled.fetch_add(1, std::memory_order_relaxed);
    if (U_FAILURE(status)) {
        TNLogger::shared().error(DefaultLogs::global, "A counted text is no valid message ({}): {}",
                                 u_errorName(status), logExcerpt(message));
        return nullptr;
    }
    if (cache.formats.size() >= kMostMessagesKept) cache.formats.clear();
    return cache.formats.emplace(key, std::move(format)).first->second.get();
}

}  // namespace

std::uint64_t countMessagesCompiled() { return messagesCompiled.load(std::memory_order_relaxed); }

std::string formatCountMessage(std::string_view message, const std::vector<std::int64_t>& counts) {
    const icu::MessageFormat* format = compiledMessage(message);
    if (!format) return std::string(message);
    std::vector<icu::Formattable> arguments;
    arguments.reserve(counts.size());
    for (const auto count : counts) arguments.emplace_back(static_cast<int64_t>(count));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    icu::FieldPosition ignored;
    format->format(arguments.data(), static_cast<std::int32_t>(arguments.size()), result, ignored, status);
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
