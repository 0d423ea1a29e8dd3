#include "api/flags/feature_flags_user_defaults_store.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bounded_json.h"

namespace tolvane {

FeatureFlagsUserDefaultsStore::FeatureFlagsUserDefaultsStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

FeatureFlags FeatureFlagsUserDefaultsStore::loadFeatureFlags() {
    const auto data = defaults_->data(storageKey);
    if (!data) throw FeatureFlagFetchError::userDefaults("Failed to find FeatureFlags in UserDefaults.");
    FeatureFlags record;
    try {
        record = FeatureFlags::decode(
            parseBoundedJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
    } catch (const std::exception&) {
        throw FeatureFlagFetchError::decode("Failed to decode FeatureFlags from UserDefaults.");
    }
    if (!record.isFresh()) throw FeatureFlagFetchError::stale("FeatureFlags in UserDefaults is stale.", record);
    return record;
}

FeatureFlags FeatureFlagsUserDefaultsStore::saveFeatureFlags(const FeatureFlags& record) {
    if (!record.isFresh()) {
        throw FeatureFlagSaveError::stale("Attempt to save stale feature flags [" + record.description() + "] ignored.",
                                          record);
    }
    std::string text;
    try {
        text = record.encode().dump();
    } catch (const std::exception&) {
        // A text flag that is not valid UTF-8 cannot be written as JSON.
        throw FeatureFlagSaveError::encode("Failed to encode feature flags [" + record.description() + "].");
    }
    // A record that did not reach the file would be gone after a restart:
    // the caller must not take it as kept.
    if (!defaults_->setData(storageKey, std::vector<std::uint8_t>(text.begin(), text.end()))) {
        throw FeatureFlagSaveError::userDefaults("Failed to write feature flags [" + record.description() +
                                                 "] to UserDefaults.");
    }
    return record;
}

}  // namespace tolvane
