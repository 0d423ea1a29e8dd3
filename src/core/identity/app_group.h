#pragma once
// The application group's shared settings and folder: what the main
// application and its helpers share, named by appGroupIdentifier().

#include <filesystem>
#include <memory>

#include "platform/user_defaults.h"

namespace tolvane {

// The user defaults of the suite named by the application group. A group
// name that is no safe file name (it would hold a "/") is refused and the
// standard defaults answer instead.
std::shared_ptr<UserDefaults> appGroupUserDefaults();
// The group's container folder (created on first use).
std::filesystem::path appGroupContainerDirectory();

}  // namespace tolvane
