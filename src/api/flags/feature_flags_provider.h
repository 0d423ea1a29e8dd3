#pragma once
// The roles in the feature flag chain. Operations block their caller (they
// may read a file or wait for the service) and throw on failure: run them
// on a worker thread, never on the main thread or on the shared request
// queue's response queue.

#include <optional>
#include <type_traits>
#include <variant>

#include "api/flags/feature_flags.h"

namespace tolvane {

class FeatureFlagsReader {
public:
    virtual ~FeatureFlagsReader() = default;
    virtual FeatureFlags loadFeatureFlags() = 0;
};

class FeatureFlagsWriter {
public:
    virtual ~FeatureFlagsWriter() = default;
    // Returns the record it stored.
    virtual FeatureFlags saveFeatureFlags(const FeatureFlags& record) = 0;
};

// Something that can both read and keep a record (a local store).
class FeatureFlagsStore : public FeatureFlagsReader, public FeatureFlagsWriter {};

class FeatureFlagsProvider {
public:
    virtual ~FeatureFlagsProvider() = default;
    virtual FeatureFlags featureFlags() = 0;
    virtual void refresh() = 0;

    // The flag's value when it is exactly of type T (bool, double,
    // std::int64_t or std::string): a boolean is never read from a number
    // or a text, a whole number never from a double. None when the flag
    // is absent or of another type; failures of featureFlags() pass on.
    template <typename T>
    std::optional<T> value(FeatureFlagKey key) {
        static_assert(std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> ||
                          std::is_same_v<T, std::string>,
                      "a feature flag holds bool, double, std::int64_t or std::string");
        const auto flagValue = featureFlags().value(key);
        if (!flagValue) return std::nullopt;
        if (const T* payload = std::get_if<T>(&flagValue->payload())) return *payload;
        return std::nullopt;
    }
};

}  // namespace tolvane
