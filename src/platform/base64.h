#pragma once
// Standard base64 (RFC 4648, with padding).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
std::string base64Encode(std::string_view bytes);
// None for text that is not base64 (white space is not accepted).
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tolvane
