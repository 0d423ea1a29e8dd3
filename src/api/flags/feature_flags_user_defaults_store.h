#pragma once
// Keeps the latest feature flag record in user defaults (the application
// group's in the application), under "FeatureFlags", as JSON data. A stored
// record survives restarts and is used while it is fresh.

#include <memory>

#include "api/flags/feature_flag_errors.h"
#include "api/flags/feature_flags_provider.h"
#include "platform/user_defaults.h"

namespace tolvane {

class FeatureFlagsUserDefaultsStore final : public FeatureFlagsStore {
public:
    static constexpr const char* storageKey = "FeatureFlags";

    explicit FeatureFlagsUserDefaultsStore(std::shared_ptr<UserDefaults> defaults);

    // Throws FeatureFlagFetchError: userDefaults when nothing is stored,
    // decode when the stored data cannot be read, stale (with the record)
    // when it is no longer fresh. The stored data is left in place.
    FeatureFlags loadFeatureFlags() override;
    // Refuses a stale record (FeatureFlagSaveError stale); otherwise
    // replaces the stored record and returns it, or throws userDefaults when
    // the defaults file could not be written.
    FeatureFlags saveFeatureFlags(const FeatureFlags& record) override;

private:
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace tolvane
