/*
 * Reads this process's status text from the kernel line by line and picks out the resident and
 * peak figures in KiB. kibibytesAfter parses one line, and currentProcessMemory keeps the last
 * value seen for each key. It answers none unless both figures were found.
 */
#include "platform/process_memory.h"

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace tolvane {

namespace {
// "VmRSS:     123456 kB" -> 123456; none for another line or a bad number.
std::optional<std::int64_t> kibibytesAfter(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // After the key and its blanks, "VmHWM:   88 kB" gives 88. A line with no digits there, or
    // with a negative number, gives none rather than zero.
    if (error != std::errc() || end == line.data() || value < 0) return std::nullopt;
    return value;
}
}  // namespace

std::optional<ProcessMemory> currentProcessMemory() {
    std::ifstream status("/proc/self/status");
    if (!status) return std::nullopt;
    std::optional<std::int64_t> resident;
    std::optional<std::int64_t> peak;
    std::string line;
    while (std::getline(status, line)) {
        if (auto value = kibibytesAfter(line, "VmRSS:")) resident = value;
        if (auto value = kibibytesAfter(line, "VmHWM:")) peak = value;
    }
    if (!resident || !peak) return std::nullopt;
    return ProcessMemory{*resident, *peak};
}

}  // namespace tolvane
