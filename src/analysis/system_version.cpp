/*
 * Reads the kernel release through uname and takes up to three dot-separated leading numbers from
 * it.
 */
#include "analysis/system_version.h"

#include <sys/utsname.h>

#include <algorithm>
#include <limits>

namespace tolvane {

SystemVersion parseSystemVersion(std::string_view release) {
    std::int16_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int index = 0; index < 3 && at < release.size(); ++index) {
        std::int32_t value = 0;
        bool digits = false;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            // Clamped after every digit, so the sum stays small: "99999" caps at 32767 on its
            // fifth digit, and later digits only grow it to 327679 before the next clamp.
            value = std::min<std::int32_t>(value * 10 + (release[at] - '0'), std::numeric_limits<std::int16_t>::max());
            digits = true;
            ++at;
        }
        if (!digits) break;
        parts[index] = static_cast<std::int16_t>(value);
        // Stops at the first character that is not a dot, so "6.1.0-18" yields 6, 1, 0 and "6-rc"
        // yields 6, 0, 0.
        if (at >= release.size() || release[at] != '.') break;
        ++at;
    }
    return {parts[0], parts[1], parts[2]};
}

SystemVersion runningSystemVersion() {
    struct utsname names {};
    // If uname fails, the version reads 0.0.0.
    if (::uname(&names) != 0) return {};
    return parseSystemVersion(names.release);
}

}  // namespace tolvane
