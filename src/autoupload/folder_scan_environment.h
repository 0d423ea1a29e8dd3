#pragma once
// What a watched folder's scan needs to know from the rest of the
// application: the signed-in user's name (files are classified against that
// account's upload limits; nobody signed in lists nothing) and the upload
// limits manager. The application installs one at start-up, as it registers
// its services; until then nobody is signed in and only the built-in limits
// are known.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/limits/upload_limits_manager.h"

namespace tolvane {

struct FolderScanEnvironment {
    // The signed-in user's name, loading it when it is not cached yet; none
    // while nobody is signed in.
    std::function<std::optional<std::string>()> username;
    std::shared_ptr<UploadLimitsManager> uploadLimitsManager;
};

FolderScanEnvironment currentFolderScanEnvironment();
void setFolderScanEnvironment(FolderScanEnvironment environment);

}  // namespace tolvane
