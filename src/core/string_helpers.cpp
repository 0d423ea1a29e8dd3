/*
 * Implements the number, truncation, random-text, splitting, lowercasing and trimming helpers
 * declared in string_helpers.h, mostly on top of ICU. Every number text goes through one
 * locale-aware ICU parse, shared by the double and integer forms, which must consume the whole
 * text. Truncation counts user-perceived characters with an ICU character break iterator over the
 * UTF-8 bytes. Random text draws kernel bytes and rejects the uneven tail, and trimming walks
 * UTF-8 code points in from both ends. No state is kept between calls: each call opens and closes
 * its own ICU objects.
 */
#include "core/string_helpers.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/system_log.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace tolvane {
namespace {

// ASCII only: each byte of a multi-byte UTF-8 character falls outside, so a non-ASCII letter joins
// a run that becomes one "-".
bool isIdentifierCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The whole text as a decimal number text ("3.5", "12", "1E+3"), read by
// the current locale's number format without grouping.
std::optional<long double> parsedNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // A null locale means ICU's default locale; the unique_ptr closes the format on every return
    // path below.
    std::unique_ptr<UNumberFormat, decltype(&unum_close)> format(
        unum_open(UNUM_DECIMAL, nullptr, 0, nullptr, nullptr, &status), &unum_close);
    if (U_FAILURE(status)) return std::nullopt;
    // Without grouping, "1,000" in a locale whose grouping separator is "," stops at the comma and
    // so fails the whole-text check.
    unum_setAttribute(format.get(), UNUM_GROUPING_USED, 0);

    // One UTF-16 unit per UTF-8 byte is always enough room, since no character takes more UTF-16
    // units than UTF-8 bytes.
    std::u16string utf16(text.size(), u'\0');
    int32_t utf16Length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16Length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;

    int32_t position = 0;
    char decimal[256];
    const int32_t decimalLength =
        unum_parseDecimal(format.get(), utf16.data(), utf16Length, &position, decimal, sizeof(decimal), &status);
    // The whole text must be the number.
    if (U_FAILURE(status) || position != utf16Length || decimalLength <= 0 || decimalLength >= int32_t(sizeof(decimal))) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    // ICU's decimal text is read back as a long double; a read that consumes nothing gives
    // nothing.
    const long double value = std::strtold(decimal, &end);
    if (end == decimal) return std::nullopt;
    return value;
}

template <typename Integer>
std::optional<Integer> integerPart(std::string_view text) {
    const auto number = parsedNumber(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    // Truncation is toward zero: "-3.7" gives -3 and "3.9" gives 3, and the range check is on that
    // whole value.
    const long double whole = std::trunc(*number);
    if (whole < static_cast<long double>(std::numeric_limits<Integer>::min()) ||
        whole > static_cast<long double>(std::numeric_limits<Integer>::max())) {
        return std::nullopt;
    }
    return static_cast<Integer>(whole);
}

}  // namespace

std::string sanitizedIdentifier(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool inRun = false;
    // "a  (b)" gives "a-b-": each run adds a single "-", and an empty text stays empty.
    for (char c : text) {
        if (isIdentifierCharacter(static_cast<unsigned char>(c))) {
            result += c;
            inRun = false;
        } else if (!inRun) {
            result += '-';
            inRun = true;
        }
    }
    return result;
}

std::optional<double> doubleValue(std::string_view text) {
    const auto number = parsedNumber(text);
    if (!number) return std::nullopt;
    // Narrowed from long double, so digits beyond a double's precision are rounded.
    return static_cast<double>(*number);
}

std::optional<std::int32_t> int32Value(std::string_view text) { return integerPart<std::int32_t>(text); }
std::optional<std::int64_t> integerValue(std::string_view text) { return integerPart<std::int64_t>(text); }

std::string truncated(std::string_view text, std::size_t length, std::string_view trailing) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* characters = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    std::string result(text);
    // If ICU cannot open the text or the iterator, the text comes back unchanged.
    if (U_SUCCESS(status)) {
        ubrk_setUText(characters, utext, &status);
        // Break positions on UTF-8 text are byte offsets.
        int32_t boundary = ubrk_first(characters);
        std::size_t counted = 0;
        // Advances at most `length` characters; `boundary` ends as the byte offset after the last
        // one counted.
        while (U_SUCCESS(status) && counted < length && boundary != UBRK_DONE) {
            boundary = ubrk_next(characters);
            if (boundary != UBRK_DONE) ++counted;
        }
        // Cuts only when another character follows, so a text of exactly `length` characters stays
        // whole. "héllo" with 3 cuts at byte 4, giving "hél..."; a length of 0 gives just
        // `trailing` for any non-empty text.
        if (boundary != UBRK_DONE && ubrk_next(characters) != UBRK_DONE) {
            result = std::string(text.substr(0, static_cast<std::size_t>(boundary))) + std::string(trailing);
        }
    }
    ubrk_close(characters);
    utext_close(utext);
    return result;
}

std::string randomAlphanumericString(int length) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // 248 = 4 * 62: bytes at or above it are drawn again, so every
    // character is equally likely.
    static constexpr unsigned char limit = 248;
    std::string result;
    if (length <= 0) return result;
    result.reserve(static_cast<std::size_t>(length));
    // Each getrandom call may return fewer than 64 bytes; only `got` of them are used.
    unsigned char pool[64];
    while (result.size() < static_cast<std::size_t>(length)) {
        const ssize_t got = ::getrandom(pool, sizeof(pool), 0);
        if (got < 0) {
            // An interrupted call is simply retried.
            if (errno == EINTR) continue;
            // No randomness from the kernel: never hand out a guessable text.
            // The caller gets an empty one and the log says why.
            systemLogGeneral(LogLevel::error, fmt::format("No random bytes are available ({}); no random text was made.",
                                                          std::strerror(errno)));
            return {};
        }
        for (ssize_t i = 0; i < got && result.size() < static_cast<std::size_t>(length); ++i) {
            // Kept bytes 0..247 map four values onto each of the 62 characters; byte 70, for
            // example, gives index 8.
            if (pool[i] < limit) result += alphabet[pool[i] % alphabet.size()];
        }
    }
    return result;
}

std::vector<std::string_view> splitText(std::string_view text, char separator) {
    // An empty text gives one empty piece, and "a&" gives "a" and ""; the pieces are views into
    // `text`, which must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + 1;
    }
}

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        // Only ASCII capitals change, so UTF-8 multi-byte sequences pass through untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lowered;
}

bool isTrimmableWhitespace(char32_t c) {
    // Line breaks are control characters, not space separators, so they are never trimmed.
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimmedWhitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        // An ill-formed sequence yields a negative code point, which ends the trim at that byte.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isTrimmableWhitespace(static_cast<char32_t>(c))) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        // Never steps back past `start`, so the two ends cannot cross; an all-space text leaves an
        // empty view.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isTrimmableWhitespace(static_cast<char32_t>(c))) break;
        end = previous;
    }
    // The result is a view into `text`, not a copy.
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace tolvane
