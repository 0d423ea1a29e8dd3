#pragma once
// Stand-ins for the two ends of the feature flag chain: a remote reader
// that answers a set record or fails, and a store kept in memory.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

#include "api/flags/feature_flag_errors.h"
#include "api/flags/feature_flags_provider.h"

namespace tolvane::test {

class FakeFeatureFlagsRemote final : public FeatureFlagsReader {
public:
    void answer(FeatureFlags record) {
        std::lock_guard lock(mutex_);
        record_ = std::move(record);
        failure_ = nullptr;
    }
    template <typename Error>
    void fail(Error error) {
        std::lock_guard lock(mutex_);
        failure_ = std::make_exception_ptr(std::move(error));
    }
    FeatureFlags loadFeatureFlags() override {
        ++loads;
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        if (!record_) throw FeatureFlagFetchError::api("no answer set");
        return *record_;
    }

    std::atomic<int> loads{0};

private:
    std::mutex mutex_;
    std::optional<FeatureFlags> record_;
    std::exception_ptr failure_;
};

}  // namespace tolvane::test
