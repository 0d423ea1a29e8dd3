#pragma once
// Small text helpers shared by the modules: a file-name-safe identifier,
// localised texts, file-system path manipulation, number parsing,
// truncation, a random alphanumeric text and byte-count texts. All may be
// called from any thread.
//
// Paths follow the classic path-string rules: runs of "/" count as one, a
// trailing "/" is ignored (except for the root "/" itself), and a leading
// "." does not start an extension (".bashrc" has none).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Every run of characters outside a-z, A-Z, 0-9 and "_" becomes one "-":
// "photo(1).jpg" -> "photo-1-jpg".
std::string sanitizedIdentifier(std::string_view text);

// The pieces between separators, empty ones included ("a&&b" -> a, "", b).
std::vector<std::string_view> splitText(std::string_view text, char separator);
// ASCII letters lowered; other bytes unchanged (schemes, hosts, extensions).
std::string asciiLowercased(std::string_view text);

// The white space trimmed from names and extensions: the tab and every
// Unicode space separator (space, no-break space, ideographic space and the
// other horizontal spaces), but no line break.
bool isTrimmableWhitespace(char32_t c);
// `text` (UTF-8) without such white space at either end; a byte that does
// not start a valid character stops the trim there.
std::string_view trimmedWhitespace(std::string_view text);

// The localised text for `key` from Localizable.json (the resources folder:
// TOLVANE_RESOURCES_DIR, else the folder of the bundle's Info.json); when
// the table has none, `value` when it is not empty, else the key itself.
// The comment only documents the key for translators.
std::string localized(std::string_view key, std::string_view comment = {}, std::string_view value = {});

std::string lastPathComponent(std::string_view path);          // "/tmp/" -> "tmp", "/" -> "/"
std::string pathExtension(std::string_view path);              // "/a/b.tar.gz" -> "gz"
std::string deletingLastPathComponent(std::string_view path);  // "/tmp/lock/" -> "/tmp", "/tmp" -> "/"
std::string deletingPathExtension(std::string_view path);      // "a..tiff" -> "a."
// "/tmp/x/" -> {"/", "tmp", "x", "/"}: a leading and a trailing "/" are
// components of their own.
std::vector<std::string> pathComponents(std::string_view path);
// Exactly one "/" between path and component.
std::string appendingPathComponent(std::string_view path, std::string_view component);
// Nothing when the path is empty or the root, or the extension holds a "/".
std::optional<std::string> appendingPathExtension(std::string_view path, std::string_view extension);

// The whole text read as a number in the current locale (no grouping
// separators); nothing when it does not parse. The integer forms drop the
// fraction and give nothing for values outside their range.
std::optional<double> doubleValue(std::string_view text);
std::optional<std::int32_t> int32Value(std::string_view text);
std::optional<std::int64_t> integerValue(std::string_view text);

// The first `length` user-perceived characters followed by `trailing` when
// the text is longer than `length`; otherwise the text unchanged.
std::string truncated(std::string_view text, std::size_t length, std::string_view trailing = "...");

// `length` characters drawn independently and uniformly from a-z, A-Z, 0-9
// with the system's cryptographic random source; empty for 0 or less.
// Empty when the system has no randomness to give (logged).
std::string randomAlphanumericString(int length);

// Byte counts in decimal (1000-based) file units, for example "Zero KB",
// "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB".
std::string byteCountText(std::int64_t count);
// The same with the "kB" spelling; with includesActualByteCount a count
// shown in a larger unit is followed by the exact figure:
// "1.5 MB (1,500,000 bytes)".
std::string byteCountFormatted(std::int64_t count, bool includesActualByteCount);

}  // namespace tolvane
