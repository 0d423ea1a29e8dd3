// What the user asks of uploads: retry, resolve duplicates, cancel, clear,
// and what a sign-out leaves behind.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"
#include "uploads/kept_queue.h"

namespace tolvane {

using namespace upload_manager_detail;

// ---------------------------------------------------------------------------
// User actions

void UploadManager::postQueuedAgain(const std::shared_ptr<UploadEntity>& row) {
    // Nothing is posted when the row's file type can't be told; the gallery is added to the
    // notification only when the row still has one.
    auto type = fileTypeOf(*row);
    if (!type) return;
    auto asset = std::make_shared<FileMediaAsset>(row->sourceFileURL(), *type);
    UserInfo info{{UploadNotificationKey::asset, asset}};
    if (auto album = row->album()) info[UploadNotificationKey::albums] = std::vector<std::shared_ptr<UploadAlbumEntity>>{album};
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, this, std::move(info));
}

// Each duplicate row gets the strategy, goes back to queued with its error cleared, and is saved
// on its own, so a row is announced only when its own save held. For example, with three rows
// where the second save fails, the result is false, but the first and third are still announced.
bool UploadManager::resolveDuplicates(const std::vector<std::shared_ptr<UploadEntity>>& rows,
                                      UploadEntity::DuplicateUploadStrategy strategy) {
    requireMainThread("UploadManager::resolveDuplicates");
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    bool allSaved = true;
    // An unknown strategy changes no row, but the analytics signal and the pump below still run.
    if (strategy != Strategy::unknown) {
        for (const auto& row : rows) {
            // Null rows and rows no longer in duplicate status are skipped. They are still counted
            // in the analytics below.
            if (!row || row->rawStatus() != UploadCode::duplicate) continue;
            row->setRawDuplicateStrategy(static_cast<std::int16_t>(strategy));
            row->setRawStatus(UploadCode::queued);
            row->setErrorMessage(std::nullopt);
            if (strategy == Strategy::allowDuplicate) {
                logger().debug(LogSystem::uploadManager, "Uploading duplicate copy of {}.", fileNameOf(*row));
            } else {
                logger().debug(LogSystem::uploadManager, "Set duplicate upload {} to replace existing.", fileNameOf(*row));
            }
            const bool saved = saveMainContext("the resolved duplicate");
            allSaved = allSaved && saved;
            if (saved) postQueuedAgain(row);
        }
    }
    const char* strategyText = strategy == Strategy::replaceOriginal  ? "Replace Original"
                               : strategy == Strategy::allowDuplicate ? "Allow Duplicate"
                                                                      : "Unknown";
    // Count is every row passed in, not only those that changed.
    analytics_->signal("Upload.ResolveDuplicates", {{"Count", std::to_string(rows.size())}, {"Strategy", strategyText}});
    pumpQueue();
    return allSaved;
}

// The per-gallery results are dropped; each gallery's resolve saves and pumps on its own.
void UploadManager::resolveAllDuplicates(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums,
                                         UploadEntity::DuplicateUploadStrategy strategy) {
    for (const auto& album : albums) {
        if (!album) continue;
        resolveDuplicates(album->uploads(), strategy);
    }
}

// Only rows still active are cancelled. Finished ones are logged and left as they are.
bool UploadManager::cancelUploads(const std::vector<std::shared_ptr<UploadEntity>>& rows) {
    requireMainThread("UploadManager::cancelUploads");
    for (const auto& row : rows) {
        if (!row) continue;
        if (!isActiveCode(row->rawStatus())) {
            logger().error(LogSystem::uploadManager, "Attempted to cancel upload ({}) that's already finished.",
                           fileNameOf(*row));
            continue;
        }
        logger().debug(LogSystem::uploadManager, "Canceling upload '{}'.", fileNameOf(*row));
        // Forgetting the run first makes anything its operations report later be ignored. The
        // tag-based cancels below also reach this row's operations that runs_ no longer holds.
        forgetRun(row->objectID(), true);
        const OperationInfo tag = manualUploadTag(row->objectID().key);
        networkManager_->cancelOperationsWithIdentifier(DetectDuplicateFileOperation::kIdentifier, tag);
        networkManager_->cancelOperationsWithIdentifier(fileUploadOperationIdentifier, tag);
        row->setRawStatus(UploadCode::canceled);
        row->setRawDateFinished(0);
        row->setErrorMessage(std::nullopt);
    }
    // One save covers every row. The resend timer is armed after it, because a row whose transfer
    // was cut off may now be held for its late copy.
    const bool saved = saveMainContext("the cancelled uploads");
    armResendTimer();
    // uploadCompleted is posted for every non-null row given, including rows skipped above as
    // already finished.
    for (const auto& row : rows) {
        if (row) postRowNotification(UploadNotification::uploadCompleted, row);
    }
    return saved;
}

void UploadManager::cancelUploadsInAlbums(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums) {
    for (const auto& album : albums) {
        if (!album) continue;
        cancelUploads(album->uploads());
        logger().debug(LogSystem::uploadManager, "Cancelled uploads in {}.", album->name().value_or("(no name)"));
    }
}

// Runs are forgotten without cancelling each one; the two predicate cancels below then stop every
// manual operation at once. The digest prefetcher's work is dropped as well.
void UploadManager::cancelAllOperations() {
    logger().debug(LogSystem::uploadManager, "Cancelling all manual upload operations in progress.");
    // forgetRun may change runs_, so the row ids are copied out before any run is forgotten.
    std::vector<ObjectID> rows;
    for (const auto& [row, run] : runs_) rows.push_back(row);
    for (const auto& row : rows) forgetRun(row, false);
    digests_->clear();
    auto isManual = [](NetworkOperation& operation) { return isManualUploadTag(operation.info()); };
    networkManager_->cancelOperationsWithIdentifierWhere(DetectDuplicateFileOperation::kIdentifier, isManual);
    networkManager_->cancelOperationsWithIdentifierWhere(fileUploadOperationIdentifier, isManual);
    // Rows whose transfers were cut off are held back from now on.
    saveMainContext("the held uploads");
    armResendTimer();
}

// The galleries touched are gathered once each for the uploadsCleared notification. They must be
// gathered before the row is deleted, while row->album() can still be read.
bool UploadManager::clearUploads(const std::vector<std::shared_ptr<UploadEntity>>& rows, ScreenName place) {
    requireMainThread("UploadManager::clearUploads");
    auto context = mainContext();
    std::vector<std::shared_ptr<UploadAlbumEntity>> albums;
    for (const auto& row : rows) {
        if (!row) continue;
        logger().debug(LogSystem::uploadManager, "Removing upload {}.", fileNameOf(*row));
        // A row's operations go before the row, so nothing they report can
        // reach a row that no longer exists.
        forgetRun(row->objectID(), true);
        if (auto album = row->album()) {
            if (std::find(albums.begin(), albums.end(), album) == albums.end()) albums.push_back(album);
        }
        context->deleteObject(row);
    }
    // An empty or all-null list returns true, with no save, notification or analytics.
    if (!context->hasChanges()) return true;
    // The notification and analytics follow whether or not the save held.
    const bool saved = saveMainContext("the cleared uploads");
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsCleared, this,
                                             UserInfo{{UploadNotificationKey::albums, albums}});
    analytics_->track(AppEvents::clearCompletedUploads(place));
    return saved;
}

// A store read error returns at once and saves nothing. With no rows found, the save still runs.
void UploadManager::resetInProgressUploads() {
    std::vector<std::shared_ptr<UploadEntity>> rows;
    try {
        rows = rowsWithStatus({UploadCode::uploading, UploadCode::preparing});
    } catch (const std::exception&) {
        return;
    }
    for (const auto& row : rows) {
        logger().debug(LogSystem::uploadManager, "Reset uploading status for {}.", fileNameOf(*row));
        row->setRawStatus(UploadCode::queued);
    }
    logger().debug(LogSystem::uploadManager, "Reset {} in-progress uploads.", rows.size());
    saveMainContext("the reset uploads");
}

// The operations are cancelled before the cached user and token are dropped, so no run goes on
// under the old account.
void UploadManager::handleLogout(std::optional<std::string> refusedAccount) {
    requireMainThread("UploadManager::handleLogout");
    logger().debug(LogSystem::app, "UploadManager handling user logout.");
    cancelAllOperations();
    cachedLoggedInUsername_.reset();
    signedInUser_.reset();
    credentialRefusalReported_ = false;
    auto refused = std::move(refusedRows_);
    // A moved-from vector's contents are unspecified, so it is cleared explicitly before the next
    // sign-in adds to it.
    refusedRows_.clear();
    // After a refused sign-in the queue waits for its account; recorded
    // before anything is kept, so no record means the queue is cleared.
    if (refusedAccount) {
        auto defaults = settings();
        // With no settings, or when keepQueue refuses, the queue is deleted like on a plain
        // sign-out, and observers learn that the kept queue is gone.
        if (defaults && keepQueue(*defaults, KeptQueue{*refusedAccount, std::move(refused)})) {
            logger().info(LogSystem::uploadManager, "The sign-in was refused; the uploads are kept for the same account.");
            // The kept queue stays whole. Rows left preparing or uploading go back to queued for
            // the account's return.
            resetInProgressUploads();
            return;
        }
        // Nothing says whose the queue is: what was kept with it goes too.
        deleteAllGalleries();
        NotificationCenter::defaultCenter().post(kKeptQueueDroppedNotification, this);
        return;
    }
    deleteAllGalleries();
}

// The kept record is forgotten before anything else, so a kept queue is settled once, whatever the
// outcome.
void UploadManager::handleSignIn() {
    requireMainThread("UploadManager::handleSignIn");
    auto defaults = settings();
    if (!defaults) return;
    const auto kept = keptQueue(*defaults);
    if (!kept) return;
    forgetKeptQueue(*defaults);
    std::shared_ptr<UserEntity> user;
    try {
        user = UserEntity::current(*mainContext());
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't read who signed in: {}", error.what());
    }
    if (!user || user->uri() != kept->account) {
        // Another account: it starts clean, as after any sign-out.
        deleteAllGalleries();
        NotificationCenter::defaultCenter().post(kKeptQueueDroppedNotification, this);
        return;
    }
    logger().info(LogSystem::uploadManager, "The account signed in again; its refused uploads go again.");
    std::vector<std::shared_ptr<UploadEntity>> rows;
    try {
        FetchRequest request(UploadEntity::entityDescription());
        request.whereTextIn(UploadEntity::Attribute::uniqueIdentifier, kept->refusedRows);
        // With no refused rows, no fetch is made and retryUploads gets an empty list.
        if (!kept->refusedRows.empty()) rows = mainContext()->fetch<UploadEntity>(request);
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't read the refused uploads: {}", error.what());
    }
    retryUploads(rows);
    // The pump runs even when nothing was retried, so the kept queue's waiting rows start under
    // the returning account.
    pumpQueue();
}

// Returns null when the container has no UserDefaults. Callers then keep no queue and find none to
// settle.
std::shared_ptr<UserDefaults> UploadManager::settings() const {
    if (!container_.contains<UserDefaults>()) return nullptr;
    return container_.resolveDependency<UserDefaults>();
}

// A fetch error deletes nothing. Otherwise every gallery row is deleted in one save, and
// uploadsCleared is posted without an albums key only when something was deleted.
void UploadManager::deleteAllGalleries() {
    auto context = mainContext();
    std::vector<std::shared_ptr<UploadAlbumEntity>> albums;
    try {
        albums = context->fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()));
    } catch (const std::exception&) {
        return;
    }
    for (const auto& album : albums) {
        logger().debug(LogSystem::uploadManager, "Removed {}.", album->name().value_or("[no name]"));
        context->deleteObject(album);
    }
    if (!context->hasChanges()) return;
    saveMainContext("the sign-out clean-up");
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsCleared, this);
}

}  // namespace tolvane
