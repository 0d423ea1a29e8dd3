#pragma once
// The application's feature flags, with the chain made on first use: making
// it reads the installation identifier from the secret store, which may
// prompt to unlock the keyring, so start-up on the main thread must not.
// Its users read flags on worker threads anyway.

#include <memory>
#include <mutex>

#include "api/flags/feature_flags_provider.h"

namespace tolvane {

class LazyFeatureFlagsProvider final : public FeatureFlagsProvider {
public:
    FeatureFlags featureFlags() override { return chain().featureFlags(); }
    void refresh() override { chain().refresh(); }

private:
    FeatureFlagsProvider& chain();

    std::once_flag once_;
    std::shared_ptr<FeatureFlagsProvider> chain_;
};

}  // namespace tolvane
