/*
 * Percent-encodes and decodes text byte by byte, and checks that a name is non-empty and free of
 * white space. Encoding keeps only unreserved ASCII bytes as they are; decoding turns each
 * well-formed escape back into its byte and copies everything else.
 */
#include "client/percent_encoding.h"

#include <array>

namespace tolvane {

namespace {
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// -1 marks a character that is not hexadecimal, so the decoder can recognise a broken escape and
// leave it as it is.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string oauthPercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Upper-case digits taken from the byte's two halves: a space (0x20) becomes "%20" and
            // "/" becomes "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string oauthPercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%": "%41" gives "A", and "%2b" gives "+", while "%zz" or
        // a trailing "%4" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool isUsableName(std::string_view text) {
    if (text.empty()) return false;
    // UTF-8 forms of the Unicode white-space and line-break characters.
    static constexpr std::array<std::string_view, 20> kWideSpaces = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xE1\xA0\x8E"};
    // ASCII white space is checked byte by byte; the multi-byte sequences are then searched for as
    // substrings, so a name containing any listed sequence is refused.
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return false;
    }
    for (auto space : kWideSpaces) {
        if (text.find(space) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace tolvane
