/*
 * Makes the feature flags chain once, on the first call from any thread, and forwards every call
 * to it.
 */
#include "application/lazy_feature_flags_provider.h"

#include "api/flags/feature_flags_chain.h"

namespace tolvane {

FeatureFlagsProvider& LazyFeatureFlagsProvider::chain() {
    std::call_once(once_, [this] { chain_ = makeApplicationFeatureFlagsManager(); });
    return *chain_;
}

}  // namespace tolvane
