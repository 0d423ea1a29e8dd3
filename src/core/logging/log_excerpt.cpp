#include "core/logging/log_excerpt.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvane {

std::string logExcerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that would be split, so the excerpt stays valid UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}... ({} bytes)", text.substr(0, cut), text.size());
}

std::string jsonLogExcerpt(const nlohmann::json& value, std::size_t limit) {
    return logExcerpt(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), limit);
}

}  // namespace tolvane
