/*
 * Percent-decodes OAuth token values and percent-encodes e-mail addresses for a URL query. Both
 * are gated by a strict UTF-8 check, so neither returns text that is not well-formed UTF-8.
 */
#include "api/signin/signin_encoding.h"

#include <cstdint>

namespace tolvane {
namespace {

// Hex digit value in either case, or -1 for any other character so callers can reject the escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) { ++i; continue; }
        // The lead byte gives the length and its payload bits; a continuation byte (10xxxxxx) or a
        // lead with five or more high ones falls to the final else and is refused.
        if ((lead & 0xE0) == 0xC0) { length = 2; point = lead & 0x1F; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; point = lead & 0x0F; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; point = lead & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by length: C0 80 decodes to 0, below 0x80, so that overlong two-byte form is
        // refused, and ED A0 80 gives 0xD800, a surrogate.
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool isQuerySafe(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    // The characters a URL query may hold as they are, less "+", "&", "="
    // (and "#", which a query never holds unescaped).
    case '!': case '$': case '\'': case '(': case ')': case '*': case ',':
    case '-': case '.': case '/': case ':': case ';': case '?': case '@':
    case '_': case '~':
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<std::string> decodePercentEscapes(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // For "a%4" (size 3, i is 1), 1+2 is not below 3, so the short escape fails.
        if (i + 2 >= text.size()) return std::nullopt;  // an escape cut short
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%2F", high 2 and low 15 give 47, the byte "/".
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked only after all escapes are decoded, since one character may span several escapes, as
    // in "%C3%A9".
    if (!isValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string> encodeEmailForQuery(std::string_view email) {
    if (!isValidUtf8(email)) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(email.size());
    for (const char c : email) {
        const auto byte = static_cast<unsigned char>(c);
        if (isQuerySafe(byte)) {
            encoded.push_back(c);
        } else {
            // Upper-case hex: "+" (0x2B) becomes "%2B", and the bytes C3 A9 of "é" become
            // "%C3%A9".
            encoded.push_back('%');
            encoded.push_back(digits[byte >> 4]);
            encoded.push_back(digits[byte & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace tolvane
