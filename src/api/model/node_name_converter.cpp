/*
 * Makes display and URL names for new folders and albums from a base name and an overflow number;
 * both kinds share one rule.
 */
#include "api/model/node_name_converter.h"

#include <fmt/format.h>

#include "api/tq_api_paths.h"

namespace tolvane {

std::string DefaultNodeNameConverter::displayName(const std::string& baseName, int overflow) {
    // Overflow 1, 0 or below keeps the plain name; 2 gives "Trip (02)", 12 gives "Trip (12)", and
    // 123 gives "Trip (123)", since {:02d} sets only a minimum width.
    if (overflow < 2) return baseName;
    return fmt::format("{} ({:02d})", baseName, overflow);
}

std::string DefaultNodeNameConverter::urlName(const std::string& baseName, int overflow) {
    if (overflow < 2) return TQAPI::urlName(baseName);
    // The suffix goes to TQAPI::urlName separately from the base; overflow 3 passes "-03".
    return TQAPI::urlName(baseName, fmt::format("-{:02d}", overflow));
}

std::string DefaultNodeNameConverter::folderName(const std::string& baseName, int overflow) const {
    return displayName(baseName, overflow);
}
std::string DefaultNodeNameConverter::folderURLName(const std::string& baseName, int overflow) const {
    return urlName(baseName, overflow);
}
std::string DefaultNodeNameConverter::albumName(const std::string& baseName, int overflow) const {
    return displayName(baseName, overflow);
}
std::string DefaultNodeNameConverter::albumURLName(const std::string& baseName, int overflow) const {
    return urlName(baseName, overflow);
}

}  // namespace tolvane
