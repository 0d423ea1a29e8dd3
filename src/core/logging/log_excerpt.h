#pragma once
// What of an outside text (a reply body, a JSON value) goes into a log line:
// its start, never the whole. A reply may be megabytes long, and one log
// entry of that size would swamp the log and its rotation.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

inline constexpr std::size_t kLogExcerptBytes = 1024;

// `text` when it is at most `limit` bytes; otherwise its first bytes up to
// `limit`, cut before a UTF-8 sequence that would not fit, followed by
// "... (<size> bytes)".
std::string logExcerpt(std::string_view text, std::size_t limit = kLogExcerptBytes);

// The same for a JSON value written out (invalid UTF-8 replaced).
std::string jsonLogExcerpt(const nlohmann::json& value, std::size_t limit = kLogExcerptBytes);

}  // namespace tolvane
