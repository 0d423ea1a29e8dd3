#include "uploads/digest_prefetcher.h"

#include <algorithm>
#include <unordered_set>

namespace tolvane {
namespace {

// The asset's own digest (content kind checked, file unchanged while read),
// with the version it belongs to: the identity before the read, confirmed
// after it.
DigestPrefetcher::Prefetched digestAhead(const std::filesystem::path& file, FileType type) {
    DigestPrefetcher::Prefetched result;
    try {
        const FileIdentity before = fileIdentityAt(file);
        FileMediaAsset asset(file, type);
        asset.fetchMD5([&](const ProviderResult<std::string>& digest) {
            if (digest) result.digest = digest.value();
        });
        if (result.digest && fileIdentityAt(file) == before) {
            result.identity = before;
        } else {
            result.digest.reset();
        }
    } catch (const std::system_error&) {
        result.digest.reset();  // the check reads the file itself and says why
    }
    return result;
}

bool stillTheVersionDigested(const std::filesystem::path& file, const FileIdentity& identity) {
    try {
        return fileIdentityAt(file) == identity;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

class DigestPrefetcher::Provider final : public FileMD5Provider {
public:
    Provider(std::weak_ptr<DigestPrefetcher> owner, FileMediaAssetRef asset,
             std::optional<std::shared_future<Prefetched>> claimed)
        : owner_(std::move(owner)), asset_(std::move(asset)), claimed_(std::move(claimed)) {}

    void md5(Completion completion) override {
        if (!asset_->md5Value()) {
            auto owner = owner_.lock();
            // Named after this provider was made: take it now.
            if (owner && !claimed_) claimed_ = owner->take(asset_->urlText());
            if (owner && claimed_) {
                const Prefetched& prefetched = claimed_->get();  // waits for a digest under way
                if (prefetched.digest && prefetched.identity &&
                    stillTheVersionDigested(asset_->url(), *prefetched.identity)) {
                    asset_->setMD5Value(*prefetched.digest, *prefetched.identity);
                    owner->markUsed();
                }
            }
            claimed_.reset();  // used once
        }
        asset_->fetchMD5(completion);  // the kept digest, or a read of the file now
    }

private:
    std::weak_ptr<DigestPrefetcher> owner_;
    FileMediaAssetRef asset_;
    std::optional<std::shared_future<Prefetched>> claimed_;
};

std::shared_ptr<DigestPrefetcher> DigestPrefetcher::make(std::size_t depth, std::size_t readers) {
    return std::shared_ptr<DigestPrefetcher>(new DigestPrefetcher(depth, readers));
}

DigestPrefetcher::DigestPrefetcher(std::size_t depth, std::size_t readers)
    : depth_(std::max<std::size_t>(depth, 1)),
      executor_(std::make_unique<ConcurrentExecutor>("DigestPrefetcher", std::max<std::size_t>(readers, 1))) {}

DigestPrefetcher::~DigestPrefetcher() {
    clear();
    executor_.reset();  // runs what is queued (tasks hold no reference to us)
}

void DigestPrefetcher::prefetch(const std::vector<std::pair<std::filesystem::path, FileType>>& files) {
    std::lock_guard lock(mutex_);
    std::unordered_set<std::string> named;
    for (const auto& [file, type] : files) named.insert(file.native());
    // Finished digests of files no longer next in line would never be used;
    // one still under way is left to end (its task holds the promise).
    std::erase_if(entries_, [&](const auto& entry) {
        return !named.count(entry.first) &&
               entry.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    for (const auto& [file, type] : files) {
        if (entries_.size() >= depth_) break;
        if (entries_.count(file.native())) continue;
        auto promise = std::make_shared<std::promise<Prefetched>>();
        entries_.emplace(file.native(), promise->get_future().share());
        ++read_;
        {
            std::lock_guard counting(outstanding_->mutex);
            ++outstanding_->count;
        }
        executor_->async([promise, file = file, type = type, outstanding = outstanding_] {
            promise->set_value(digestAhead(file, type));
            std::lock_guard counting(outstanding->mutex);
            if (--outstanding->count == 0) outstanding->ended.notify_all();
        });
    }
}

std::shared_ptr<FileMD5Provider> DigestPrefetcher::providerFor(const FileMediaAssetRef& asset) {
    // Claimed now, not when the check asks: the next list, named before the
    // check runs, no longer holds this file and would drop its digest.
    return std::make_shared<Provider>(weak_from_this(), asset, asset ? take(asset->urlText()) : std::nullopt);
}

void DigestPrefetcher::waitUntilRead() {
    std::unique_lock lock(outstanding_->mutex);
    outstanding_->ended.wait(lock, [&] { return outstanding_->count == 0; });
}

void DigestPrefetcher::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::optional<std::shared_future<DigestPrefetcher::Prefetched>> DigestPrefetcher::take(const std::string& file) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(file);
    if (found == entries_.end()) return std::nullopt;
    auto entry = std::move(found->second);
    entries_.erase(found);
    return entry;
}

void DigestPrefetcher::markUsed() {
    std::lock_guard lock(mutex_);
    ++used_;
}

std::size_t DigestPrefetcher::digestsRead() const {
    std::lock_guard lock(mutex_);
    return read_;
}

std::size_t DigestPrefetcher::digestsUsed() const {
    std::lock_guard lock(mutex_);
    return used_;
}

}  // namespace tolvane
