#include "autoupload/auto_upload_media_provider.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "autoupload/folder_manager.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/entities/supported_media_type.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/stack/data_manager.h"
#include "uploads/in_flight.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

namespace {

constexpr std::chrono::seconds kFirstRetryDelay{30};
constexpr std::chrono::seconds kLongestRetryDelay{30 * 60};

struct WatchedFileLook {
    std::uint64_t size = 0;
    WallTime modificationDate;
};

// The file's size and modification date now (a link followed, as the
// listing does); none when it is gone or not a file.
std::optional<WatchedFileLook> lookAtWatchedFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return WatchedFileLook{static_cast<std::uint64_t>(info.st_size),
                           WallTime(std::chrono::duration_cast<WallTime::duration>(since))};
}

// A file given up is judged again once it is no longer the version that
// failed. A record that does not know that version (an older store's) stays
// given up.
bool changedSinceFailure(const AutoUploadMediaEntity& record, const std::string& path) {
    if (!record.failedVersion()) return false;
    const auto look = lookAtWatchedFile(path);
    if (!look) return false;
    return !record.isFailedVersion(look->size, look->modificationDate);
}

}  // namespace

std::chrono::seconds AutoUploadMediaProvider::retryDelay(int failures) {
    if (failures <= 1) return kFirstRetryDelay;
    auto delay = kFirstRetryDelay;
    for (int i = 1; i < failures && delay < kLongestRetryDelay; ++i) delay *= 2;
    return std::min(delay, kLongestRetryDelay);
}

AutoUploadMediaProvider::AutoUploadMediaProvider(AutoUploadFolderRef folder,
                                                 std::shared_ptr<TNManagedObjectContext> context, int batchSize,
                                                 int maxRetries)
    : folder_(std::move(folder)),
      context_(std::move(context)),
      batchSize_(batchSize),
      maxRetries_(maxRetries),
      queue_(std::make_shared<SerialExecutor>("AutoBackupMediaProvider Processing Queue")) {}

std::shared_ptr<AutoUploadMediaProvider> AutoUploadMediaProvider::make(AutoUploadFolderRef folder,
                                                                       std::shared_ptr<TNManagedObjectContext> context,
                                                                       int batchSize, int maxRetries) {
    std::shared_ptr<AutoUploadMediaProvider> provider(
        new AutoUploadMediaProvider(std::move(folder), std::move(context), batchSize, maxRetries));
    provider->start();
    return provider;
}

void AutoUploadMediaProvider::start() {
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    auto folderChanged = [weak](const Notification& notification) {
        if (auto self = weak.lock()) self->sourceFolderChanged(notification);
    };
    observers_.emplace_back(center, center.addObserver(FolderManagerNotification::folderChanged, folderChanged));
    observers_.emplace_back(center, center.addObserver(FolderManagerNotification::includeRawChanged, folderChanged));
    observers_.emplace_back(center, center.addObserver(UploadNotification::autoUploadCompleted,
                                                       [weak](const Notification& notification) {
                                                           if (auto self = weak.lock()) self->itemCompleted(notification);
                                                       }));
    recount();
    TNLogger::shared().debug(LogSystem::mediaProvider, "Initialized AutoUploadMediaProvider for {}.",
                             folder_->url().string());
}

AutoUploadMediaProvider::~AutoUploadMediaProvider() {
    observers_.clear();
    // The last reference may go on the queue's own thread (a task that held
    // the provider); a thread cannot join itself, so another one finishes
    // the queue then.
    if (queue_->isCurrent()) {
        std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
    }
}

void AutoUploadMediaProvider::setDelegate(std::weak_ptr<AutoBackupMediaProviderDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::optional<FileMediaAssetSet> AutoUploadMediaProvider::remainingMedia() const {
    std::lock_guard lock(mutex_);
    return remaining_;
}

void AutoUploadMediaProvider::waitForQueue() { queue_->sync([] {}); }

void AutoUploadMediaProvider::postOnMain(const char* name) {
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    const void* object = this;
    mainQueue().async([name, object, weak] {
        // With no object once the provider is gone.
        NotificationCenter::defaultCenter().post(name, weak.lock() ? object : nullptr);
    });
}

std::vector<FileMediaAssetRef> AutoUploadMediaProvider::fetchUnprocessedMedia() {
    const std::string name = folder_->displayName();
    TNLogger::shared().debug(LogSystem::mediaProvider, "Beginning scan of '{}' for unprocessed media.", name);
    postOnMain(UploadNotification::mediaProviderScanStarted);
    std::vector<FileMediaAssetRef> batch;
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    queue_->sync([weak, &batch] {
        if (auto self = weak.lock()) batch = self->collectBatch();
    });
    TNLogger::shared().debug(LogSystem::mediaProvider, "Finished scanning '{}' for new media, {} items found.", name,
                             batch.size());
    return batch;
}

bool AutoUploadMediaProvider::isWaiting(const FileMediaAsset& file, MonoTime now) {
    std::lock_guard lock(mutex_);
    auto waiting = backoff_.find(file.urlText());
    if (waiting == backoff_.end()) return false;
    if (waiting->second.version && file.modificationDate() && *waiting->second.version != *file.modificationDate()) {
        backoff_.erase(waiting);
        return false;
    }
    return waiting->second.notBefore > now;
}

std::optional<std::vector<AutoUploadMediaProvider::Judgement>> AutoUploadMediaProvider::judge(
    const std::vector<FileMediaAssetRef>& files) {
    if (files.empty()) return std::vector<Judgement>{};
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& file : files) paths.push_back(file->url().string());
    try {
        return context_->performAndWait([&] {
            FetchRequest request(AutoUploadMediaEntity::entityDescription());
            request.whereTextIn(AutoUploadMediaEntity::Attribute::localIdentifier, paths);
            std::unordered_map<std::string, std::shared_ptr<AutoUploadMediaEntity>> records;
            for (auto& row : context_->fetch<AutoUploadMediaEntity>(request)) {
                records.emplace(row->localIdentifier(), std::move(row));
            }
            std::vector<Judgement> judgements;
            judgements.reserve(files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                auto found = records.find(paths[i]);
                if (found == records.end()) {
                    judgements.push_back(Judgement{});
                    continue;
                }
                const auto& record = *found->second;
                Judgement judgement{Verdict::offer, record.errorCount(), record.isUploaded(), record.resendNotBefore()};
                if (record.isUploaded() && !record.isModified(files[i]->modificationDate())) {
                    judgement.verdict = Verdict::finished;
                } else if (record.errorCount() >= maxRetries_ && !changedSinceFailure(record, paths[i])) {
                    judgement.verdict = Verdict::givenUp;
                }
                judgements.push_back(judgement);
            }
            return judgements;
        });
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::mediaProvider, "Failed to read the records of '{}': {}",
                                 folder_->url().string(), error.what());
        return std::nullopt;
    }
}

void AutoUploadMediaProvider::createRecords(const std::vector<FileMediaAssetRef>& files) {
    if (files.empty()) return;
    context_->performAndWait([&] {
        for (const auto& file : files) {
            auto row = context_->insertNew<AutoUploadMediaEntity>();
            row->setLocalIdentifier(file->url().string());
            row->setIsUploaded(false);
            row->setRawMediaType(
                rawValue(file->uploadType() == FileType::video ? SupportedMediaType::video : SupportedMediaType::photo));
        }
        // The rows are usable unsaved; a failed save is logged and retried
        // with the context's next save.
        DataManager::saveContextIfNeeded(*context_, true);
    });
}

std::vector<FileMediaAssetRef> AutoUploadMediaProvider::collectBatch() {
    std::vector<FileMediaAssetRef> batch;
    std::vector<FileMediaAssetRef> fresh;
    const auto url = folder_->url();
    if (!listing_ || listingStale_.exchange(false) || url != listedURL_) {
        listing_ = folder_->contents();
        listedURL_ = url;
        cursor_ = 0;
        behind_.clear();
    }
    const auto& listing = *listing_;
    const MonoTime now = currentClock().monotonicNow();
    {
        std::lock_guard lock(mutex_);
        lastJudged_ = now;
    }
    const auto full = [&] { return static_cast<int>(batch.size()) >= batchSize_; };
    const auto offer = [&](const FileMediaAssetRef& file, Verdict verdict) {
        batch.push_back(file);
        if (verdict == Verdict::fresh) fresh.push_back(file);
        TNLogger::shared().debug(LogSystem::mediaProvider, "Added asset {}.", file->url().string());
    };
    const auto logGivenUp = [&](const FileMediaAssetRef& file, const Judgement& judgement) {
        TNLogger::shared().error(LogSystem::mediaProvider, "{}, has failed {} times, will not try again.",
                                 file->url().string(), judgement.errorCount);
    };
    const auto offerable = [](Verdict verdict) { return verdict == Verdict::fresh || verdict == Verdict::offer; };

    // First the files behind the cursor that may be due again, in order.
    std::vector<FileMediaAssetRef> stillBehind;
    for (std::size_t start = 0; start < behind_.size(); start += recordChunk) {
        const auto end = std::min(behind_.size(), start + recordChunk);
        std::vector<FileMediaAssetRef> due;
        for (std::size_t i = start; i < end; ++i) {
            const auto& file = behind_[i];
            if (full() || isWaiting(*file, now)) {
                stillBehind.push_back(file);
                continue;
            }
            due.push_back(file);
        }
        const auto judgements = judge(due);
        if (!judgements) {
            // The store failed: nothing changes, the next fetch tries again.
            stillBehind.insert(stillBehind.end(), due.begin(), due.end());
            continue;
        }
        for (std::size_t i = 0; i < due.size(); ++i) {
            const auto& judgement = (*judgements)[i];
            if (judgement.verdict == Verdict::givenUp) logGivenUp(due[i], judgement);
            if (!offerable(judgement.verdict)) continue;
            if (full()) {
                stillBehind.push_back(due[i]);
                continue;
            }
            const Readiness ready = readiness(due[i], judgement, now);
            if (ready == Readiness::gone) continue;
            stillBehind.push_back(due[i]);
            if (ready == Readiness::ready) offer(due[i], judgement.verdict);
        }
    }
    // Keep listing order: what was due went back in its place.
    if (stillBehind.size() > 1) {
        std::unordered_map<const FileMediaAsset*, std::size_t> order;
        for (std::size_t i = 0; i < behind_.size(); ++i) order.emplace(behind_[i].get(), i);
        std::sort(stillBehind.begin(), stillBehind.end(),
                  [&](const auto& a, const auto& b) { return order.at(a.get()) < order.at(b.get()); });
    }
    behind_ = std::move(stillBehind);

    // Then on from the cursor, a chunk of records at a time.
    const std::size_t chunk =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(batchSize_, 1)) * 2, 16, recordChunk);
    while (!full() && cursor_ < listing.size()) {
        const auto end = std::min(listing.size(), cursor_ + chunk);
        const std::vector<FileMediaAssetRef> files(listing.begin() + static_cast<std::ptrdiff_t>(cursor_),
                                                   listing.begin() + static_cast<std::ptrdiff_t>(end));
        const auto judgements = judge(files);
        if (!judgements) break;
        for (std::size_t i = 0; i < files.size() && !full(); ++i) {
            ++cursor_;
            const auto& file = files[i];
            const auto& judgement = (*judgements)[i];
            if (judgement.verdict == Verdict::givenUp) logGivenUp(file, judgement);
            if (!offerable(judgement.verdict)) continue;
            // Looked at again by later fetches until it is finished.
            if (isWaiting(*file, now)) {
                behind_.push_back(file);
                continue;
            }
            const Readiness ready = readiness(file, judgement, now);
            if (ready == Readiness::gone) continue;
            behind_.push_back(file);
            if (ready == Readiness::ready) offer(file, judgement.verdict);
        }
    }
    createRecords(fresh);
    return batch;
}

AutoUploadMediaProvider::Readiness AutoUploadMediaProvider::readiness(const FileMediaAssetRef& file,
                                                                      const Judgement& judgement, MonoTime now) {
    const std::string& path = file->urlText();
    const WallTime wallNow = currentClock().now();
    if (judgement.resendNotBefore && *judgement.resendNotBefore > wallNow) {
        // A stored moment further off than any window (a clock set back)
        // waits no longer than the longest one.
        const auto wait = std::min<std::chrono::nanoseconds>(*judgement.resendNotBefore - wallNow,
                                                             longestLateCopyHold());
        waitUntil(path, now + wait);
        return Readiness::waits;
    }
    const auto look = lookAtWatchedFile(path);
    if (!look) {
        looks_.erase(path);
        stopWaiting(path);
        return Readiness::gone;
    }
    const auto& listed = file->modificationDate();
    if (listed && *listed != look->modificationDate) {
        // Written since it was listed: the next fetch lists the folder
        // again, and the file goes once it has settled. What failed before
        // is judged anew.
        listingStale_ = true;
        looks_[path] = Look{look->size, look->modificationDate, now};
        waitUntil(path, now + settleTime);
        return Readiness::waits;
    }
    if (wallNow - look->modificationDate >= settleTime) {
        looks_.erase(path);
        stopWaiting(path);
        return Readiness::ready;
    }
    // Written a moment ago: it goes once a second look, a while later,
    // finds the same size and date.
    auto earlier = looks_.find(path);
    if (earlier != looks_.end() && earlier->second.size == look->size &&
        earlier->second.modificationDate == look->modificationDate) {
        if (now - earlier->second.at >= settleTime) {
            looks_.erase(earlier);
            stopWaiting(path);
            return Readiness::ready;
        }
        waitUntil(path, earlier->second.at + settleTime);
        return Readiness::waits;
    }
    looks_[path] = Look{look->size, look->modificationDate, now};
    waitUntil(path, now + settleTime);
    return Readiness::waits;
}

void AutoUploadMediaProvider::waitUntil(const std::string& path, MonoTime until) {
    std::lock_guard lock(mutex_);
    settling_[path] = until;
}

void AutoUploadMediaProvider::stopWaiting(const std::string& path) {
    std::lock_guard lock(mutex_);
    settling_.erase(path);
}

void AutoUploadMediaProvider::recount() {
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    // Listings run side by side and may end in any order: each is numbered
    // as it starts, and one started before the listing last counted is
    // dropped (counting it would bring back an older folder's counts, whose
    // files uploaded since are then never counted).
    const std::uint64_t number = ++recountsStarted_;
    folder_->loadContents([weak, number](std::vector<FileMediaAssetRef> listing) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak, number, listing = std::move(listing)] {
            auto provider = weak.lock();
            if (!provider || number < provider->recountCounted_) return;
            provider->recountCounted_ = number;
            provider->recountListing(listing);
        });
    });
}

void AutoUploadMediaProvider::recountListing(const std::vector<FileMediaAssetRef>& listing) {
    FileMediaAssetSet remaining(listing.begin(), listing.end());
    std::int64_t givenUp = 0;
    for (std::size_t start = 0; start < listing.size(); start += recordChunk) {
        const auto end = std::min(listing.size(), start + recordChunk);
        const std::vector<FileMediaAssetRef> files(listing.begin() + static_cast<std::ptrdiff_t>(start),
                                                   listing.begin() + static_cast<std::ptrdiff_t>(end));
        const auto judgements = judge(files);
        if (!judgements) break;  // logged; what was not read counts as remaining
        for (std::size_t i = 0; i < files.size(); ++i) {
            // A changed upload still counts as uploaded until its new
            // version is queued. A file given up (refused for its content,
            // or failed too often) is finished but never uploaded.
            const auto& judgement = (*judgements)[i];
            if (judgement.uploaded) {
                remaining.erase(files[i]);
            } else if (judgement.verdict == Verdict::givenUp) {
                remaining.erase(files[i]);
                ++givenUp;
            }
        }
    }
    estimated_ = static_cast<std::int64_t>(listing.size());
    completed_ = static_cast<std::int64_t>(listing.size() - remaining.size()) - givenUp;
    givenUp_ = givenUp;
    {
        std::lock_guard lock(mutex_);
        remaining_ = std::move(remaining);
    }
    postOnMain(UploadNotification::mediaProviderCountUpdated);
}

void AutoUploadMediaProvider::invalidateListing() { listingStale_ = true; }

void AutoUploadMediaProvider::holdBack(const FileMediaAssetRef& asset) {
    if (!asset) return;
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    queue_->async([weak, path = asset->url().string(), version = asset->modificationDate()] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->holdBackLocked(path, version);
    });
}

void AutoUploadMediaProvider::endFailureWaits(const std::vector<std::filesystem::path>& files) {
    std::lock_guard lock(mutex_);
    for (const auto& file : files) backoff_.erase(file.string());
}

void AutoUploadMediaProvider::holdBackLocked(const std::string& path, std::optional<WallTime> version) {
    Backoff& backoff = backoff_[path];
    if (backoff.version != version) backoff.failures = 0;  // another version's failures
    backoff.version = version;
    ++backoff.failures;
    backoff.notBefore = currentClock().monotonicNow() + retryDelay(backoff.failures);
}

void AutoUploadMediaProvider::itemCompleted(const Notification& notification) {
    const auto* asset = notification.value<FileMediaAssetRef>(UploadNotificationKey::asset);
    if (asset == nullptr || !*asset) return;
    const bool failed = notification.userInfo.count(UploadNotificationKey::error) > 0;
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    queue_->async([weak, asset = *asset, failed] {
        auto self = weak.lock();
        if (!self) return;
        const std::string path = asset->url().string();
        if (failed) {
            {
                // Later files go first while this one waits.
                std::lock_guard lock(self->mutex_);
                self->holdBackLocked(path, asset->modificationDate());
            }
            self->recountFailed(asset);
            return;
        }
        // A run cut off (a pause, a cancelled run) ends without an error
        // too: only what the store holds as uploaded is counted.
        const auto judgements = self->judge({asset});
        const bool uploaded = judgements && judgements->front().uploaded;
        {
            std::lock_guard lock(self->mutex_);
            self->backoff_.erase(path);
            if (!uploaded || !self->remaining_ || self->remaining_->erase(asset) == 0) return;
        }
        ++self->completed_;
        // Counted here, after the completion's news was read: the counts
        // are read again.
        self->postOnMain(UploadNotification::mediaProviderCountUpdated);
    });
}

void AutoUploadMediaProvider::recountFailed(const FileMediaAssetRef& asset) {
    // A refusal or a last failure finishes the file at once: the counts say
    // it is not sent now, not after the folder's next listing.
    const auto judgements = judge({asset});
    if (!judgements || judgements->front().verdict != Verdict::givenUp) return;
    {
        std::lock_guard lock(mutex_);
        if (!remaining_ || remaining_->erase(asset) == 0) return;
    }
    ++givenUp_;
    postOnMain(UploadNotification::mediaProviderCountUpdated);
}

std::optional<MonoTime> AutoUploadMediaProvider::nextRetryTime() const {
    std::lock_guard lock(mutex_);
    std::optional<MonoTime> earliest;
    // Measured from the last fetch, not from now: a wait that fetch saw and
    // that ran out since (a timer fires a little early, the scan took a
    // while) still needs the fetch that offers its file. One that ran out
    // before that fetch was judged there (offered, or finished for good).
    const MonoTime judged = lastJudged_.value_or(currentClock().monotonicNow());
    for (const auto& [path, backoff] : backoff_) {
        if (backoff.notBefore <= judged) continue;
        if (!earliest || backoff.notBefore < *earliest) earliest = backoff.notBefore;
    }
    for (const auto& [path, until] : settling_) {
        if (until <= judged) continue;
        if (!earliest || until < *earliest) earliest = until;
    }
    return earliest;
}

void AutoUploadMediaProvider::sourceFolderChanged(const Notification& notification) {
    requireMainThread("AutoUploadMediaProvider::sourceFolderChanged");
    const auto* changed = notification.value<AutoUploadFolderRef>(FolderManagerNotification::folderKey);
    if (changed == nullptr || !*changed) return;
    if ((*changed)->url() != folder_->url()) return;
    TNLogger::shared().debug(LogSystem::mediaProvider, "Received folder content change notification.");
    listingStale_ = true;
    recount();
    const bool cancelOperations =
        notification.name == FolderManagerNotification::includeRawChanged && !(*changed)->uploadRaw();
    std::shared_ptr<AutoBackupMediaProviderDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate) delegate->mediaProviderDidChange(*this, cancelOperations);
}

std::shared_ptr<FetchUnprocessedMediaOperation> FetchUnprocessedMediaOperation::make(
    std::shared_ptr<AutoUploadMediaProvider> provider) {
    return std::shared_ptr<FetchUnprocessedMediaOperation>(new FetchUnprocessedMediaOperation(std::move(provider)));
}

void FetchUnprocessedMediaOperation::main() {
    if (isMainThread()) {
        // A reading of the store here would hold up the main queue: offer
        // nothing this time, and the next scan fetches again.
        TNLogger::shared().fault(LogSystem::mediaProvider, "A media fetch ran on the main thread.");
        return;
    }
    auto batch = provider_->fetchUnprocessedMedia();
    std::lock_guard lock(mutex_);
    media_ = std::move(batch);
}

std::optional<std::vector<FileMediaAssetRef>> FetchUnprocessedMediaOperation::media() const {
    std::lock_guard lock(mutex_);
    return media_;
}

}  // namespace tolvane
