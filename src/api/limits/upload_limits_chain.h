#pragma once
// The upload-limits chain as the application builds it once at start-up:
// the classification manager over an in-memory cache of 600 seconds over
// the service provider (on the process-wide request queue).

#include <memory>

#include "api/limits/upload_limits_manager.h"

namespace tolvane {

std::shared_ptr<UploadLimitsManager> makeApplicationUploadLimitsManager();

}  // namespace tolvane
