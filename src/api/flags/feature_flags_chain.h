#pragma once
// The feature flag chain as the application builds it once at start-up:
// the application group's user defaults, the in-memory cache in front of
// them (preloading the stored record), and the service loader asking for
// the "apps.mac" flags with this installation's identifier.

#include <memory>

#include "api/flags/feature_flags_manager.h"

namespace tolvane {

// Reads the installation identifier (the secret store) and starts the
// preload; call once, off the request queue's response executor.
std::shared_ptr<FeatureFlagsManager> makeApplicationFeatureFlagsManager();

}  // namespace tolvane
