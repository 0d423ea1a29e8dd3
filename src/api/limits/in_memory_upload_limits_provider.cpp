/*
 * Caches the source's last answer in a Kept block shared with pending completions. Both call forms
 * try freshAnswer first. On a miss they note the clear count, fetch from the source and pass the
 * answer through keep, which stores it only if no clearCache ran meanwhile.
 */
#include "api/limits/in_memory_upload_limits_provider.h"

namespace tolvane {

InMemoryUploadLimitsProvider::InMemoryUploadLimitsProvider(std::shared_ptr<UploadLimitsProvider> source,
                                                           double cacheExpirationInterval)
    : source_(std::move(source)) {
    kept_->cacheExpirationInterval = cacheExpirationInterval;
}

UploadLimitsPtr InMemoryUploadLimitsProvider::Kept::freshAnswer() const {
    std::lock_guard lock(mutex);
    if (!uploadLimits || !lastRefreshDate) return nullptr;
    // With the default 600 s, an answer kept at T is served until just before T+600 s; the strict
    // comparison makes it stale at exactly T+600.
    const auto expiry =
        *lastRefreshDate + std::chrono::duration_cast<WallTime::duration>(Seconds(cacheExpirationInterval));
    return currentClock().now() < expiry ? uploadLimits : nullptr;
}

std::uint64_t InMemoryUploadLimitsProvider::Kept::clearsSoFar() const {
    std::lock_guard lock(mutex);
    return clears;
}

UploadLimitsPtr InMemoryUploadLimitsProvider::Kept::keep(UploadLimitsPtr answer, std::uint64_t clearsAtFetch) {
    std::lock_guard lock(mutex);
    if (clears != clearsAtFetch) return answer;
    uploadLimits = std::move(answer);
    lastRefreshDate = currentClock().now();
    return uploadLimits;
}

void InMemoryUploadLimitsProvider::uploadLimits(const std::string& username, Completion completion) {
    if (auto fresh = kept_->freshAnswer()) {
        if (completion) completion(std::move(fresh));
        return;
    }
    // Read before the fetch, so keep can tell whether a clearCache came during it.
    const auto clearsAtFetch = kept_->clearsSoFar();
    source_->uploadLimits(username, [kept = kept_, clearsAtFetch,
                                     completion = std::move(completion)](UploadLimitsPtr answer) {
        // Kept before the completion runs, so a read made from inside the completion already finds
        // a non-empty answer cached.
        kept->keep(answer, clearsAtFetch);
        if (completion) completion(std::move(answer));
    });
}

UploadLimitsPtr InMemoryUploadLimitsProvider::uploadLimits(const std::string& username) {
    if (auto fresh = kept_->freshAnswer()) return fresh;
    const auto clearsAtFetch = kept_->clearsSoFar();
    // Returns what keep returns: the source's answer itself, stored or not.
    return kept_->keep(source_->uploadLimits(username), clearsAtFetch);
}

void InMemoryUploadLimitsProvider::clearCache() {
    std::lock_guard lock(kept_->mutex);
    kept_->uploadLimits.reset();
    kept_->lastRefreshDate.reset();
    // Makes keep refuse every answer whose fetch began before this clear.
    ++kept_->clears;
}

double InMemoryUploadLimitsProvider::cacheExpirationInterval() const {
    std::lock_guard lock(kept_->mutex);
    return kept_->cacheExpirationInterval;
}

void InMemoryUploadLimitsProvider::setCacheExpirationInterval(double seconds) {
    std::lock_guard lock(kept_->mutex);
    kept_->cacheExpirationInterval = seconds;
}

std::optional<WallTime> InMemoryUploadLimitsProvider::lastRefreshDate() const {
    std::lock_guard lock(kept_->mutex);
    return kept_->lastRefreshDate;
}

}  // namespace tolvane
