#pragma once
// Keeps the last answer of another provider for a fixed time, so that
// classifying a folder full of files asks the service at most once per
// interval. An empty answer is never served from memory: after a failed
// fetch the next call asks again at once.
//
// Safe to use from any thread. Two callers that find the answer stale at
// the same time both fetch; the later answer wins.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "api/limits/upload_limits_provider.h"
#include "platform/clock.h"

namespace tolvane {

class InMemoryUploadLimitsProvider final : public UploadLimitsProvider {
public:
    static constexpr double defaultCacheExpirationInterval = 600;

    explicit InMemoryUploadLimitsProvider(std::shared_ptr<UploadLimitsProvider> source,
                                          double cacheExpirationInterval = defaultCacheExpirationInterval);

    void uploadLimits(const std::string& username, Completion completion) override;
    UploadLimitsPtr uploadLimits(const std::string& username) override;
    // Empties the cache; the source's own cache is left alone.
    void clearCache() override;

    double cacheExpirationInterval() const;
    void setCacheExpirationInterval(double seconds);
    std::optional<WallTime> lastRefreshDate() const;
    const std::shared_ptr<UploadLimitsProvider>& source() const { return source_; }

private:
    // Shared with pending completions of the source, so an answer that
    // arrives after this provider is gone lands nowhere harmful.
    struct Kept {
        mutable std::mutex mutex;
        double cacheExpirationInterval = defaultCacheExpirationInterval;
        std::optional<WallTime> lastRefreshDate;
        UploadLimitsPtr uploadLimits;
        std::uint64_t clears = 0;  // how often the cache was cleared

        // The kept answer while it is younger than the interval; the user
        // name is not compared (the cache is cleared at sign-out).
        UploadLimitsPtr freshAnswer() const;
        std::uint64_t clearsSoFar() const;
        // Stores the answer, also an empty one, with the current time;
        // unless the cache was cleared since the fetch began (a sign-out):
        // the answer then belongs to the previous account and is only
        // handed to the caller that asked.
        UploadLimitsPtr keep(UploadLimitsPtr answer, std::uint64_t clearsAtFetch);
    };

    const std::shared_ptr<UploadLimitsProvider> source_;
    const std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace tolvane
