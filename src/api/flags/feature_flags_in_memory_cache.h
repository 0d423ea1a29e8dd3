#pragma once
// Serves feature flag reads from memory while the last record read from the
// store is fresh; once it is not, the next read goes to the store again.
// A record saved through the cache reaches the store at once but is seen in
// memory only after the in-memory record has expired (or if there was none).
//
// Safe to use from any thread. The lock is not held while the store is
// read, so overlapping reads may each read the store; the last one to
// finish leaves its record in memory.

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api/flags/feature_flags_provider.h"

namespace tolvane {

class FeatureFlagsInMemoryCache final : public FeatureFlagsStore {
public:
    // With preload, reads the store once on a thread of its own (so the
    // first real read is served from memory); the preload's errors are
    // dropped: at worst the first read goes to the store again.
    FeatureFlagsInMemoryCache(std::shared_ptr<FeatureFlagsStore> store, bool preload);
    ~FeatureFlagsInMemoryCache() override;  // waits for the preload
    FeatureFlagsInMemoryCache(const FeatureFlagsInMemoryCache&) = delete;
    FeatureFlagsInMemoryCache& operator=(const FeatureFlagsInMemoryCache&) = delete;

    FeatureFlags loadFeatureFlags() override;
    // forceReload reads the store even while the in-memory record is fresh.
    FeatureFlags loadFeatureFlags(bool forceReload);
    // Passed to the store; memory is left as it was.
    FeatureFlags saveFeatureFlags(const FeatureFlags& record) override;

    // Returns once the preload (if any) has finished.
    void waitForPreload();

    std::optional<FeatureFlags> featureFlags() const;
    std::optional<FeatureFlags> freshFeatureFlags() const;
    const std::shared_ptr<FeatureFlagsStore>& store() const { return store_; }

private:
    const std::shared_ptr<FeatureFlagsStore> store_;
    mutable std::mutex mutex_;
    std::optional<FeatureFlags> featureFlags_;
    std::mutex preloadMutex_;
    std::thread preload_;
};

}  // namespace tolvane
