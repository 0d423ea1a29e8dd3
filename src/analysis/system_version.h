#pragma once
// The running system's version as three small numbers for the analysis
// record: the kernel release's leading "major.minor.patch" (uname), each
// capped to what a 16-bit column holds; a part that is missing reads 0.

#include <cstdint>
#include <string_view>

namespace tolvane {

struct SystemVersion {
    std::int16_t major = 0;
    std::int16_t minor = 0;
    std::int16_t patch = 0;
};

SystemVersion parseSystemVersion(std::string_view release);  // "6.1.0-18-amd64" -> 6, 1, 0
SystemVersion runningSystemVersion();

}  // namespace tolvane
