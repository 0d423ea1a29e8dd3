#include "autoupload/auto_upload_media_provider.h"

#include <algorithm>
#include <thread>

#include "autoupload/folder_manager.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "store/entities/auto_upload_media_entity.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

namespace {

constexpr std::chrono::seconds kFirstRetryDelay{30};
constexpr std::chrono::seconds kLongestRetryDelay{30 * 60};

std::string folderPrefix(const std::filesystem::path& folder) {
    std::string prefix = folder.string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return prefix;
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
    postOnMain(UploadNotification::mediaProviderScanFinished);
    TNLogger::shared().debug(LogSystem::mediaProvider, "Finished scanning '{}' for new media, {} items found.", name,
                             batch.size());
    return batch;
}

std::optional<std::unordered_map<std::string, AutoUploadMediaProvider::RecordSummary>>
AutoUploadMediaProvider::folderRecords() {
    const std::string prefix = folderPrefix(folder_->url());
    try {
        return context_->performAndWait([&] {
            std::unordered_map<std::string, RecordSummary> records;
            FetchRequest request(AutoUploadMediaEntity::entityDescription());
            request.whereHasPrefix(AutoUploadMediaEntity::Attribute::localIdentifier, prefix);
            for (const auto& row : context_->fetch<AutoUploadMediaEntity>(request)) {
                RecordSummary summary;
                summary.isUploaded = row->isUploaded();
                summary.errorCount = row->errorCount();
                summary.entity = row;
                records.emplace(row->localIdentifier(), std::move(summary));
            }
            return records;
        });
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::mediaProvider, "Failed to read the records of '{}': {}",
                                 folder_->url().string(), error.what());
        return std::nullopt;
    }
}

std::vector<FileMediaAssetRef> AutoUploadMediaProvider::collectBatch() {
    std::vector<FileMediaAssetRef> batch;
    const auto listing = folder_->contents();
    if (listing.empty()) return batch;
    auto records = folderRecords();
    const MonoTime now = currentClock().monotonicNow();

    for (const auto& file : listing) {
        if (static_cast<int>(batch.size()) >= batchSize_) break;
        const std::string path = file->url().string();
        {
            std::lock_guard lock(mutex_);
            auto waiting = backoff_.find(path);
            if (waiting != backoff_.end() && waiting->second.notBefore > now) continue;
        }
        std::shared_ptr<AutoUploadMediaEntity> created;
        const RecordSummary* summary = nullptr;
        RecordSummary fresh;
        if (records) {
            auto found = records->find(path);
            if (found != records->end()) summary = &found->second;
        }
        if (summary == nullptr) {
            created = AutoUploadMediaEntity::fetchOrCreate(file->url(), file->uploadType(), *context_);
            if (!created) continue;  // the store failed; logged there
            context_->performAndWait([&] {
                fresh.isUploaded = created->isUploaded();
                fresh.errorCount = created->errorCount();
                fresh.entity = created;
            });
            summary = &fresh;
        }
        const bool modified =
            context_->performAndWait([&] { return summary->entity->isModified(file->modificationDate()); });
        if (summary->isUploaded && !modified) continue;
        if (summary->errorCount < maxRetries_) {
            batch.push_back(file);
            TNLogger::shared().debug(LogSystem::mediaProvider, "Added asset {}.", path);
        } else {
            TNLogger::shared().error(LogSystem::mediaProvider, "{}, has failed {} times, will not try again.", path,
                                     summary->errorCount);
        }
    }
    return batch;
}

void AutoUploadMediaProvider::recount() {
    std::weak_ptr<AutoUploadMediaProvider> weak = weak_from_this();
    folder_->loadContents([weak](std::vector<FileMediaAssetRef> listing) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak, listing = std::move(listing)] {
            if (auto provider = weak.lock()) provider->recountListing(listing);
        });
    });
}

void AutoUploadMediaProvider::recountListing(const std::vector<FileMediaAssetRef>& listing) {
    FileMediaAssetSet remaining(listing.begin(), listing.end());
    if (auto records = folderRecords()) {
        for (const auto& file : listing) {
            auto found = records->find(file->url().string());
            if (found == records->end()) continue;
            if (found->second.isUploaded || found->second.errorCount >= maxRetries_) remaining.erase(file);
        }
    }
    estimated_ = static_cast<std::int64_t>(listing.size());
    completed_ = static_cast<std::int64_t>(listing.size() - remaining.size());
    {
        std::lock_guard lock(mutex_);
        remaining_ = std::move(remaining);
    }
    postOnMain(UploadNotification::mediaProviderCountUpdated);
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
        std::lock_guard lock(self->mutex_);
        if (failed) {
            // Later files go first while this one waits.
            Backoff& backoff = self->backoff_[path];
            ++backoff.failures;
            backoff.notBefore = currentClock().monotonicNow() + retryDelay(backoff.failures);
            return;
        }
        self->backoff_.erase(path);
        if (self->remaining_ && self->remaining_->erase(asset) > 0) ++self->completed_;
    });
}

std::optional<MonoTime> AutoUploadMediaProvider::nextRetryTime() const {
    std::lock_guard lock(mutex_);
    std::optional<MonoTime> earliest;
    const MonoTime now = currentClock().monotonicNow();
    for (const auto& [path, backoff] : backoff_) {
        if (backoff.notBefore <= now) continue;
        if (!earliest || backoff.notBefore < *earliest) earliest = backoff.notBefore;
    }
    return earliest;
}

void AutoUploadMediaProvider::sourceFolderChanged(const Notification& notification) {
    requireMainThread("AutoUploadMediaProvider::sourceFolderChanged");
    const auto* changed = notification.value<AutoUploadFolderRef>(FolderManagerNotification::folderKey);
    if (changed == nullptr || !*changed) return;
    if ((*changed)->url() != folder_->url()) return;
    TNLogger::shared().debug(LogSystem::mediaProvider, "Received folder content change notification.");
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
