#include "api/model/magic_bytes.h"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isLeadingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads a pair the way a C hex parser does: leading white space skipped,
// digits until the first other character, 0 when no digit starts it.
std::uint8_t readHexPair(std::string_view pair) {
    std::size_t i = 0;
    while (i < pair.size() && isLeadingSpace(pair[i])) ++i;
    unsigned value = 0;
    for (; i < pair.size(); ++i) {
        int digit = hexDigitValue(pair[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

MagicBytes magicBytesFromHexText(std::string_view text) {
    MagicBytes result;
    result.bytes.reserve(text.size() / 2 + 1);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        result.bytes.push_back(readHexPair(text.substr(at, 2)));
    }
    return result;
}

MagicBytes decodeMagicBytes(const nlohmann::json& value) {
    return magicBytesFromHexText(value.get_ref<const std::string&>());
}

}  // namespace tolvane
