// The watched folders' providers and their scans for new files.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"
#include "autoupload/folder_scan.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

// ---------------------------------------------------------------------------
// Providers and scans

void AutoUploadManager::configureMediaProviders() {
    requireMainThread("AutoUploadManager::configureMediaProviders");
    logger().debug(LogSystem::autoBackup, "Configuring media providers.");
    providers_.clear();
    providerContext_ = dataManager_->newPrivateContext("Media provider background context");
    std::weak_ptr<AutoBackupMediaProviderDelegate> delegate = std::static_pointer_cast<AutoBackupMediaProviderDelegate>(
        shared_from_this());
    for (const auto& folder : folderManager_->folders()) {
        if (!folder || !isUsable(*folder)) continue;
        const bool served = std::any_of(providers_.begin(), providers_.end(), [&](const auto& provider) {
            return provider->folder()->url() == folder->url();
        });
        if (served) continue;
        auto provider = AutoUploadMediaProvider::make(folder, providerContext_, batchSize, maxRetries);
        provider->setDelegate(delegate);
        providers_.push_back(std::move(provider));
    }
    if (!leftInFlightHeld_) {
        leftInFlightHeld_ = true;
        holdUploadsLeftInFlight();
    }
    // Files held by an earlier sign-in or pause ask again for their copies.
    armHeldCheckTimer();
    logger().debug(LogSystem::autoBackup, "Finished setting up media providers, requesting scan.");
    requestScan();
}

void AutoUploadManager::holdUploadsLeftInFlight() {
    std::vector<std::shared_ptr<AutoUploadMediaEntity>> records;
    try {
        FetchRequest request(AutoUploadMediaEntity::entityDescription());
        request.whereNotNil(AutoUploadMediaEntity::Attribute::inFlightSince);
        records = mainContext()->fetch<AutoUploadMediaEntity>(request);
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Could not read the uploads the last run left: {}", error.what());
        return;
    }
    if (records.empty()) return;
    for (const auto& record : records) {
        // Marked and held already: an earlier transfer waits for its check.
        if (record->resendNotBefore()) continue;
        // Its body began to go (only then is a record marked). How much went
        // is not known: all of it, at the pace recorded. The mark stays: the
        // check after the hold tells its own late copy by it.
        const auto pace = record->wholeBodySeconds();
        holdForLateCopy(*record, FileMediaAsset(record->localIdentifier(), FileType::image), 1.0, pace);
    }
    saveMainContext("the uploads the last run left");
    armHeldCheckTimer();
}

void AutoUploadManager::folderDidChange(const AutoUploadFolderRef& folder) {
    requireMainThread("AutoUploadManager::folderDidChange");
    if (!providerContext_ || !isUsable(*folder)) return;  // not configured (signed out), or still unusable
    const auto& listed = folderManager_->folders();
    if (std::find(listed.begin(), listed.end(), folder) == listed.end()) return;
    const bool served = std::any_of(providers_.begin(), providers_.end(), [&](const auto& provider) {
        return provider->folder()->url() == folder->url();
    });
    if (served) return;  // its provider hears the change itself
    logger().debug(LogSystem::autoBackup, "'{}' can be read now; adding its media provider.", folder->displayName());
    auto provider = AutoUploadMediaProvider::make(folder, providerContext_, batchSize, maxRetries);
    provider->setDelegate(std::static_pointer_cast<AutoBackupMediaProviderDelegate>(shared_from_this()));
    providers_.push_back(std::move(provider));
    requestScan();
}

void AutoUploadManager::requestScan() {
    requireMainThread("AutoUploadManager::requestScan");
    if (!isIdle()) {
        logger().debug(LogSystem::autoBackup, "Busy, waiting to scan for media until a future time.");
        return;
    }
    if (signInRefused()) {
        // Every file would be refused in turn: nothing is tried until the
        // person signs in again (the account's refresh then asks for a scan).
        logger().debug(LogSystem::autoBackup, "The sign-in is refused; no scan until the next sign-in.");
        return;
    }
    if (!privacyLevel_) {
        logger().debug(LogSystem::autoBackup, "Need to fetch privacy level, will retry scan after.");
        refreshPrivacyLevel();
        return;
    }
    logger().debug(LogSystem::autoBackup, "Requesting next batch of media from media providers.");
    retryTimer_.reset();
    const std::uint64_t round = ++scanRound_;
    pendingFetches_ = providers_.size();
    roundMadeProgress_ = false;
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    for (const auto& provider : providers_) {
        auto fetch = FetchUnprocessedMediaOperation::make(provider);
        std::weak_ptr<FetchUnprocessedMediaOperation> weakFetch = fetch;
        fetch->setCompletionBlock([weak, weakFetch, provider, round] {
            auto operation = weakFetch.lock();
            std::optional<std::vector<FileMediaAssetRef>> media;
            if (operation) media = operation->media();
            if (media) {
                if (!media->empty()) {
                    logger().debug(LogSystem::autoBackup, "Media Provider found {} new assets.", media->size());
                } else {
                    logger().debug(LogSystem::autoBackup, "No new media remaining in '{}'.",
                                   provider->folder()->displayName());
                }
            }
            // Also without a batch (cancelled): the scan counts its fetches.
            mainQueue().async([weak, provider, round, media = std::move(media)]() mutable {
                if (auto self = weak.lock()) self->fetchFinished(round, provider, std::move(media));
            });
        });
        mediaProcessingQueue_->addOperation(fetch);
    }
}

void AutoUploadManager::fetchFinished(std::uint64_t round, const std::shared_ptr<AutoUploadMediaProvider>& provider,
                                      std::optional<std::vector<FileMediaAssetRef>> media) {
    takeFetchedBatch(round, provider, std::move(media));
    // Said here, not by the provider when its listing ends: the fetch has
    // left the queue and its batch is queued, so whoever reads the folder's
    // state now (its bar, its row, the tray) reads what the scan left, not
    // "scanning" with nothing said after it.
    NotificationCenter::defaultCenter().post(UploadNotification::mediaProviderScanFinished, provider.get());
}

void AutoUploadManager::takeFetchedBatch(std::uint64_t round, const std::shared_ptr<AutoUploadMediaProvider>& provider,
                                         std::optional<std::vector<FileMediaAssetRef>> media) {
    if (round != scanRound_ || pendingFetches_ == 0) return;  // a cancelled scan
    --pendingFetches_;
    // A folder no longer watched offers nothing; nor does one its batch
    // was listed for before a change of its settings.
    const bool served = std::find(providers_.begin(), providers_.end(), provider) != providers_.end();
    if (!served && media) media->clear();
    if (media) {
        const bool uploadRaw = provider->folder()->uploadRaw();
        std::erase_if(*media, [&](const auto& asset) { return asset && !listsKind(asset->uploadType(), uploadRaw); });
    }
    if (media && !media->empty()) {
        // Who is signed in is read once per batch, not once per file.
        const auto user = signedInUser();
        for (const auto& asset : *media) {
            if (!asset) continue;
            const QueueOutcome outcome = queueFile(asset, provider, user);
            if (outcome == QueueOutcome::deferred) provider->holdBack(asset);
            if (outcome == QueueOutcome::queued) {
                logger().debug(LogSystem::autoBackup, "Queued upload operations for asset {}.", fileNameOf(*asset));
                NotificationCenter::defaultCenter().post(UploadNotification::autoUploadStarted, this,
                                                         UserInfo{{UploadNotificationKey::asset, asset}});
            }
            if (outcome == QueueOutcome::queued || outcome == QueueOutcome::markedFailed ||
                outcome == QueueOutcome::deferred) {
                roundMadeProgress_ = true;
            }
        }
        options_.analytics->track(AppEvents::autoUploadMediaQueued(static_cast<long long>(media->size())));
    }
    if (pendingFetches_ == 0) roundFinished();
}

void AutoUploadManager::roundFinished() {
    // Uploads still out: the last one to end asks for the next scan.
    if (!runs_.empty()) return;
    if (roundMadeProgress_) {
        // Files were given up without an upload: the next files in line
        // deserve a scan now, not at the next change of the folder.
        requestScan();
        return;
    }
    armRetryTimer();
}

void AutoUploadManager::armRetryTimer() {
    retryTimer_.reset();
    std::optional<MonoTime> earliest;
    for (const auto& provider : providers_) {
        auto next = provider->nextRetryTime();
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    if (!earliest) return;  // nothing waits: the cycle ends here
    const auto delay = std::max<std::chrono::nanoseconds>(*earliest - currentClock().monotonicNow(),
                                                          std::chrono::nanoseconds(0));
    logger().debug(LogSystem::autoBackup, "Files wait after failed uploads; next scan in {} s.",
                   std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    retryTimer_ = Timer::once(mainQueue(), delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto fired = std::move(self->retryTimer_);
        self->requestScan();
    });
}

}  // namespace tolvane
