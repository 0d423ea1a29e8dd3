// What the user asks of automatic uploads, and what a sign-out leaves.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"
#include "autoupload/folder_scan.h"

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
    givenUpReasons_.clear(asset->url());
    retryWaits_.clear(asset->url());
    if (!mainContext()->hasChanges()) return;
    saveMainContext("the retried file");
    for (const auto& provider : providers_) {
        provider->invalidateListing();
        provider->endFailureWaits({asset->url()});
    }
    // No longer given up: its folder's counts say so now, not at the next
    // listing.
    recountFoldersOf(asset->url());
    logger().debug(LogSystem::autoBackup, "Marked asset for retry, requesting media provider scan.");
    requestScan();
}

void AutoUploadManager::retryGivenUpFiles() {
    requireMainThread("AutoUploadManager::retryGivenUpFiles");
    std::vector<std::filesystem::path> retried;
    try {
        FetchRequest request(AutoUploadMediaEntity::entityDescription());
        request.whereBool(AutoUploadMediaEntity::Attribute::isUploaded, false);
        for (const auto& record : mainContext()->fetch<AutoUploadMediaEntity>(request)) {
            if (record->errorCount() < maxRetries) continue;
            record->setErrorCount(0);
            retried.emplace_back(record->localIdentifier());
        }
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't read the files given up: {}", error.what());
        return;
    }
    if (retried.empty()) return;
    for (const auto& file : retried) {
        givenUpReasons_.clear(file);
        retryWaits_.clear(file);
    }
    if (!saveMainContext("the retried files")) return;
    logger().debug(LogSystem::autoBackup, "Retrying {} files given up.", retried.size());
    for (const auto& provider : providers_) {
        provider->invalidateListing();
        provider->endFailureWaits(retried);
        provider->recount();
    }
    requestScan();
}

void AutoUploadManager::recountFoldersOf(const std::filesystem::path& file) {
    const FileMediaAsset asset(file, FileType::image);
    for (const auto& provider : providers_) {
        if (asset.relativeDirectoryURL(provider->folder()->url())) provider->recount();
    }
}

void AutoUploadManager::cancelAllOperations() {
    logger().debug(LogSystem::autoBackup, "Cancelling all auto-backup operations in progress.");
    mediaProcessingQueue_->cancelAllOperations();
    // The scan is over: reports of its fetches are ignored from here on.
    ++scanRound_;
    pendingFetches_ = 0;
    retryTimer_.reset();
    // Held files ask nothing more; their checks are cancelled below.
    heldCheckTimer_.reset();
    heldChecks_.clear();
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
        settleStoppedTransfer(*record, *run->asset, gone, *run->pace);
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
    givenUpReasons_.clearAll();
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
    if (cancelOperations) {
        // Only the files this folder no longer takes stop; every other
        // upload, of this folder or another, goes on.
        const auto folder = provider.folder();
        const bool uploadRaw = folder->uploadRaw();
        stopRunsWhere([&](const Run& run) {
            return run.folder && run.folder->url() == folder->url() && !listsKind(run.asset->uploadType(), uploadRaw);
        });
    }
    requestScan();
}

void AutoUploadManager::folderListChanged() {
    requireMainThread("AutoUploadManager::folderListChanged");
    // Not configured yet (or signed out): every provider is made afresh.
    if (!providerContext_) {
        configureMediaProviders();
        return;
    }
    const auto& listed = folderManager_->folders();
    const auto isListed = [&](const AutoUploadFolderRef& folder) {
        return std::find(listed.begin(), listed.end(), folder) != listed.end();
    };
    // A folder no longer watched stops its own uploads; the others' go on,
    // and a folder added touches none.
    stopRunsWhere([&](const Run& run) { return !isListed(run.folder); });
    std::erase_if(providers_, [&](const auto& provider) { return !isListed(provider->folder()); });
    std::weak_ptr<AutoBackupMediaProviderDelegate> delegate =
        std::static_pointer_cast<AutoBackupMediaProviderDelegate>(shared_from_this());
    for (const auto& folder : listed) {
        if (!folder || !isUsable(*folder)) continue;
        const bool served = std::any_of(providers_.begin(), providers_.end(), [&](const auto& provider) {
            return provider->folder()->url() == folder->url();
        });
        if (served) continue;
        logger().debug(LogSystem::autoBackup, "Adding the media provider of '{}'.", folder->displayName());
        auto provider = AutoUploadMediaProvider::make(folder, providerContext_, batchSize, maxRetries);
        provider->setDelegate(delegate);
        providers_.push_back(std::move(provider));
        // A scan under way did not ask the new folder: its end asks again.
        if (pendingFetches_ > 0) roundMadeProgress_ = true;
    }
    requestScan();
}

void AutoUploadManager::stopRunsWhere(const std::function<bool(const Run&)>& stops) {
    for (auto& [tag, run] : runs_) {
        if (run->stopped || !stops(*run)) continue;
        logger().debug(LogSystem::autoBackup, "Stopping the upload of {}: its folder no longer takes it.",
                       fileNameOf(*run->asset));
        // Asked before the scheduler hears of it: how much of the file was
        // read for sending decides whether its record is held (in_flight.h).
        run->stopped = run->upload ? run->upload->cancelAndTellHowMuchOfBodyWent() : BodyGone::none;
        // The gallery's creation may serve other files: only this file's
        // own operations are cancelled; its chain's end reports as usual.
        if (run->leftCheck) networkManager_->cancelOperation(run->leftCheck);
        if (run->check) networkManager_->cancelOperation(run->check);
        if (run->upload) networkManager_->cancelOperation(run->upload);
    }
}

}  // namespace tolvane
