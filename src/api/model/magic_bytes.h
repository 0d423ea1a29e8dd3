#pragma once
// File signatures of an accepted file type, as the service lists them: a
// text of hexadecimal digits, two per byte (FFD8FF for a JPEG).

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct MagicBytes {
    std::vector<std::uint8_t> bytes;
    bool operator==(const MagicBytes&) const = default;
};

// The built-in defaults are made of the same plain value.
using BaseMagicBytes = MagicBytes;

// Reads pairs of characters as hexadecimal bytes, tolerating what the
// service may send: a pair without a leading hex digit reads as 0 and a
// lone last digit is read as a one-digit number. Never fails.
MagicBytes magicBytesFromHexText(std::string_view text);

// The magic bytes of one decoded value: throws nlohmann::json::type_error
// when the value is not a text.
MagicBytes decodeMagicBytes(const nlohmann::json& value);

}  // namespace tolvane
