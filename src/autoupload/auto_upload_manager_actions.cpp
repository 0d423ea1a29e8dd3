// What the user asks of automatic uploads, and what a sign-out leaves.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

// ---------------------------------------------------------------------------
// Actions

void AutoUploadManager::retryAsset(const FileMediaAssetRef& asset) {
    requireMainThread("AutoUploadManager::retryAsset");
    if (!asset) return;
    auto record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext());
    if (!record) return;
    record->setErrorCount(0);
    refusedContent_.erase(asset->urlText());
    retryWaits_.clear(asset->url());
    if (!mainContext()->hasChanges()) return;
    saveMainContext("the retried file");
    for (const auto& provider : providers_) provider->invalidateListing();
    logger().debug(LogSystem::autoBackup, "Marked asset for retry, requesting media provider scan.");
    requestScan();
}

void AutoUploadManager::cancelAllOperations() {
    logger().debug(LogSystem::autoBackup, "Cancelling all auto-backup operations in progress.");
    mediaProcessingQueue_->cancelAllOperations();
    // The scan is over: reports of its fetches are ignored from here on.
    ++scanRound_;
    pendingFetches_ = 0;
    retryTimer_.reset();
    auto isAuto = [](NetworkOperation& operation) { return isAutoUploadTag(operation.info()); };
    networkManager_->cancelOperationsWithIdentifierWhere(CreateNodeOperation::kIdentifier, isAuto);
    networkManager_->cancelOperationsWithIdentifierWhere(DetectDuplicateFileOperation::kIdentifier, isAuto);
    networkManager_->cancelOperationsWithIdentifierWhere(FileUploadOperation::kIdentifier, isAuto);
}

void AutoUploadManager::stopForQuit() {
    requireMainThread("AutoUploadManager::stopForQuit");
    logger().debug(LogSystem::autoBackup, "Stopping automatic uploads: the program ends.");
    if (!pause_) pause_ = UploadPause::userRequested();
    // Each transfer is stopped here and says whether any of its file was
    // read for sending: only such a file may still land at the service and
    // is held back for its late copy; the others are simply not sent yet.
    // Their ends may never reach the main queue, so the marks are settled
    // now and the runs forgotten (a late report changes nothing).
    auto context = mainContext();
    for (auto& [tag, run] : runs_) {
        if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
        const BodyGone gone = run->upload ? run->upload->cancelAndTellHowMuchOfBodyWent() : BodyGone::none;
        auto record = AutoUploadMediaEntity::fetchExisting(run->asset->url(), *context);
        // Unmarked, its body never went: an earlier transfer's mark and hold
        // (a check under way) stay as they are.
        if (!record || !run->marked) continue;
        if (holdsForLateCopy(gone)) {
            // The mark stays for the check after the hold (in_flight.h).
            const auto pace = run->pace->reading();
            holdForLateCopy(*record, *run->asset, gone == BodyGone::whole ? 1.0 : pace.handedFraction,
                            pace.wholeBodySeconds);
        } else {
            clearInFlight(*record);
        }
    }
    runs_.clear();
    inFlightProgress_.clear();
    cancelAllOperations();
    saveMainContext("the stopped automatic uploads");
}

void AutoUploadManager::refreshPrivacyLevel() {
    requireMainThread("AutoUploadManager::refreshPrivacyLevel");
    // The account's own root only: a stray folder without a parent must not
    // lend its base folder's privacy to every automatic upload.
    std::shared_ptr<Folder> root;
    try {
        if (const auto id = userManager_->accountRootFolderObjectID()) root = mainContext()->existing<Folder>(*id);
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't read the account's folders: {}", error.what());
    }
    if (!root) {
        logger().debug(LogSystem::autoBackup, "User site has not been loaded, will try again later.");
        siteLoad_.siteMissing();
        return;
    }
    siteLoad_.stop();
    // The sub-folders alone: the root may hold thousands of galleries, and
    // reading them all would hold up the start.
    for (const auto& folder : root->folders()) {
        if (folder->name() != std::optional<std::string>(baseFolderName)) continue;
        if (auto level = privacyFromRaw(folder->rawPrivacyLevel())) privacyLevel_ = level;
    }
    // No base folder yet: node creation makes it, private.
    if (!privacyLevel_) privacyLevel_ = NodePrivacyLevel::private_;
    logger().debug(LogSystem::autoBackup, "Auto-upload privacy is now {}.", privacyName(*privacyLevel_));
    requestScan();
}

void AutoUploadManager::handleLogout() {
    requireMainThread("AutoUploadManager::handleLogout");
    logger().debug(LogSystem::app, "AutoUploadManager handling user logout.");
    providers_.clear();
    providerContext_.reset();
    cancelAllOperations();
    // Reports of these runs may still be on their way: with their runs
    // forgotten they change nothing, so no record of the account that left
    // comes back for the next one watching the same folder.
    for (auto& [tag, run] : runs_) {
        if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
    }
    runs_.clear();
    inFlightProgress_.clear();
    galleries_.clear();
    retryWaits_.clearAll();
    credentialRefusalReported_ = false;
    auto context = mainContext();
    try {
        for (const auto& record :
             context->fetch<AutoUploadMediaEntity>(FetchRequest(AutoUploadMediaEntity::entityDescription()))) {
            context->deleteObject(record);
        }
        saveMainContext("the sign-out clean-up");
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't remove the upload records: {}", error.what());
    }
    privacyLevel_.reset();
    siteLoad_.stop();
}

void AutoUploadManager::handleSignIn() {
    requireMainThread("AutoUploadManager::handleSignIn");
    // Configured already (the account's refresh asks for the scan), or no
    // folder to serve.
    if (providerContext_ || folderManager_->folders().empty()) return;
    configureMediaProviders();
}

void AutoUploadManager::handleUserDataRefreshFailure() {
    requireMainThread("AutoUploadManager::handleUserDataRefreshFailure");
    // A refresh that failed because nobody is signed in any more is no
    // sign of the service.
    if (!userManager_->currentUserObjectID()) return;
    const bool wasAway = siteLoad_.serviceAway();
    siteLoad_.loadFailed();
    if (wasAway || !siteLoad_.serviceAway()) return;
    // The folders' bars, rows and the tray read again: their files wait
    // for the service now.
    for (const auto& provider : providers_) {
        NotificationCenter::defaultCenter().post(UploadNotification::mediaProviderCountUpdated, provider.get());
    }
}

void AutoUploadManager::handleUserDataRefresh() {
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto self = weak.lock()) self->refreshPrivacyLevel();
    });
}

void AutoUploadManager::mediaProviderDidChange(AutoUploadMediaProvider& provider, bool cancelOperations) {
    requireMainThread("AutoUploadManager::mediaProviderDidChange");
    logger().debug(LogSystem::autoBackup, "Media provider for '{}' changed, requesting scan.",
                   provider.folder()->displayName());
    if (cancelOperations) cancelAllOperations();
    requestScan();
}

}  // namespace tolvane
