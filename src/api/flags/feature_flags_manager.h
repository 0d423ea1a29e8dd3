#pragma once
// The one object the application asks for feature flags: the local copy
// while it is fresh, else the service (whose answer is stored, and returned
// even when storing it fails), and the stale local copy as the last resort
// when the service cannot answer. A set from the service is fresh for one
// hour from its arrival (its creation date becomes the arrival moment).
// Keeps nothing of its own between calls and never logs.

#include <memory>

#include "api/flags/feature_flags_provider.h"

namespace tolvane {

class FeatureFlagsManager final : public FeatureFlagsProvider {
public:
    FeatureFlagsManager(std::shared_ptr<FeatureFlagsStore> local, std::shared_ptr<FeatureFlagsReader> remote);

    FeatureFlags featureFlags() override;
    // Fetches from the service and stores the answer; the first failure
    // passes on.
    void refresh() override;

    const std::shared_ptr<FeatureFlagsStore>& local() const { return local_; }
    const std::shared_ptr<FeatureFlagsReader>& remote() const { return remote_; }

private:
    static FeatureFlags arrived(FeatureFlags record);

    const std::shared_ptr<FeatureFlagsStore> local_;
    const std::shared_ptr<FeatureFlagsReader> remote_;
};

}  // namespace tolvane
