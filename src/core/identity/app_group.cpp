#include "core/identity/app_group.h"

#include <string>

#include "core/identity/tq_system_utils.h"
#include "platform/app_paths.h"

namespace tolvane {

namespace {
// The suite name becomes a file name; a bundle identifier from a damaged or
// hostile information file must not lead it out of the settings folder.
bool isSafeSuiteName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}
}  // namespace

std::shared_ptr<UserDefaults> appGroupUserDefaults() {
    const auto suite = TQSystemUtils::appGroupIdentifier();
    if (!isSafeSuiteName(suite)) return UserDefaults::standard();
    return UserDefaults::forSuite(suite);
}

std::filesystem::path appGroupContainerDirectory() {
    const auto group = TQSystemUtils::appGroupIdentifier();
    // The same rule as for the settings: no way out of the data folder.
    return groupContainerDir(isSafeSuiteName(group) ? group : "group.");
}

}  // namespace tolvane
