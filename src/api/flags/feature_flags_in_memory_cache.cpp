/*
 * Implements the caching store. Reads are answered from the held record while it is fresh;
 * otherwise they go to the wrapped store, whose result replaces the held one. An optional preload
 * thread performs one such read at construction. The destructor joins that thread, so it never
 * outlives the object it uses.
 */
#include "api/flags/feature_flags_in_memory_cache.h"

namespace tolvane {

// store_ is set in the initializer list, before the body starts the thread that reads through it
// at once.
FeatureFlagsInMemoryCache::FeatureFlagsInMemoryCache(std::shared_ptr<FeatureFlagsStore> store, bool preload)
    : store_(std::move(store)) {
    if (preload) {
        preload_ = std::thread([this] {
            try {
                loadFeatureFlags();
            } catch (...) {
            }
        });
    }
}

FeatureFlagsInMemoryCache::~FeatureFlagsInMemoryCache() {
    waitForPreload();
}

// The mutex keeps two callers, such as a user and the destructor, from racing between joinable()
// and join() on the same thread.
void FeatureFlagsInMemoryCache::waitForPreload() {
    std::lock_guard lock(preloadMutex_);
    if (preload_.joinable()) preload_.join();
}

std::optional<FeatureFlags> FeatureFlagsInMemoryCache::featureFlags() const {
    std::lock_guard lock(mutex_);
    return featureFlags_;
}

std::optional<FeatureFlags> FeatureFlagsInMemoryCache::freshFeatureFlags() const {
    std::lock_guard lock(mutex_);
    if (featureFlags_ && featureFlags_->isFresh()) return featureFlags_;
    return std::nullopt;
}

FeatureFlags FeatureFlagsInMemoryCache::loadFeatureFlags() {
    return loadFeatureFlags(false);
}

FeatureFlags FeatureFlagsInMemoryCache::loadFeatureFlags(bool forceReload) {
    if (!forceReload) {
        if (auto fresh = freshFeatureFlags()) return *fresh;
    }
    FeatureFlags record = store_->loadFeatureFlags();  // a failure leaves memory as it was
    std::lock_guard lock(mutex_);
    featureFlags_ = record;
    return record;
}

FeatureFlags FeatureFlagsInMemoryCache::saveFeatureFlags(const FeatureFlags& record) {
    return store_->saveFeatureFlags(record);
}

}  // namespace tolvane
