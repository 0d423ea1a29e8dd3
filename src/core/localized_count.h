#pragma once
// Localised texts that hold counts. The table's text (Localizable.json) is
// an ICU message whose numbered arguments are the counts, and which picks
// its words by the language's plural rules:
//
//   "{0, number} of {1, plural, one {# file} other {# files}} uploaded"
//
// so English says "1 of 1 file uploaded" and "3 of 5 files uploaded", and a
// translation with other plural forms (few, many, ...) writes them all.
// Numbers are written the way the user's locale writes them.
//
// A text that is no valid message is shown as it is in the table (and
// logged), never dropped.
//
// A message is compiled once per thread and locale and kept (a few dozen
// at most): the tray's line and the bars are formatted after every upload,
// and compiling an ICU message costs far more than formatting it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

std::string localizedCount(std::string_view key, const std::vector<std::int64_t>& counts);

// The same over a message given directly (tests, and texts built in code).
std::string formatCountMessage(std::string_view message, const std::vector<std::int64_t>& counts);

// How many messages this process has compiled so far (tests and benches).
std::uint64_t countMessagesCompiled();

}  // namespace tolvane
