// Queueing one file: its gallery, duplicate check and upload, chained.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"

#include "uploads/asset_file_provider.h"
#include "uploads/refused_sign_in.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

// ---------------------------------------------------------------------------
// Queueing one file

bool AutoUploadManager::signInRefused() { return isSignedInTokenRefused(); }

std::shared_ptr<UserEntity> AutoUploadManager::signedInUser() {
    auto id = userManager_->currentUserObjectID();
    if (!id) return nullptr;
    try {
        return mainContext()->existing<UserEntity>(*id);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool AutoUploadManager::queueAsset(const FileMediaAssetRef& asset,
                                   const std::shared_ptr<AutoUploadMediaProvider>& provider) {
    requireMainThread("AutoUploadManager::queueAsset");
    if (!asset || !provider) return false;
    const QueueOutcome outcome = queueFile(asset, provider, signedInUser());
    if (outcome == QueueOutcome::deferred) provider->holdBack(asset);
    if (outcome != QueueOutcome::queued) return false;
    logger().debug(LogSystem::autoBackup, "Queued upload operations for asset {}.", fileNameOf(*asset));
    NotificationCenter::defaultCenter().post(UploadNotification::autoUploadStarted, this,
                                             UserInfo{{UploadNotificationKey::asset, asset}});
    return true;
}

AutoUploadManager::QueueOutcome AutoUploadManager::queueFile(const FileMediaAssetRef& asset,
                                                             const std::shared_ptr<AutoUploadMediaProvider>& provider,
                                                             const std::shared_ptr<UserEntity>& user) {
    if (!user) {
        logger().error(LogSystem::autoBackup, "Can't auto-upload without a logged in user!");
        return QueueOutcome::skipped;
    }
    if (signInRefused()) return QueueOutcome::skipped;  // a batch fetched before the refusal
    for (const auto& held : heldUploads()) {
        if (held.run && sameFile(held.run->asset, asset)) {
            logger().error(LogSystem::autoBackup, "Attempted to add '{}' for upload, but it's already queued.",
                           fileNameOf(*asset));
            return QueueOutcome::alreadyQueued;
        }
    }
    auto context = mainContext();
    auto record = AutoUploadMediaEntity::fetchOrCreate(asset->url(), asset->uploadType(), *context);
    if (!record) return QueueOutcome::skipped;  // the store logged it

    // A name the upload request refuses (not UTF-8, or holding a control
    // character such as a line break) can never be sent: given up before a
    // gallery is made or a duplicate check is spent on it.
    if (const std::string name = fileNameOf(*asset); name.empty() || !TQAPI::isSafeHeaderText(name)) {
        giveUp(asset, provider->folder(), unsendableNameText);
        return QueueOutcome::markedFailed;
    }

    if (record->errorCount() >= maxRetries || failedAsAnotherVersion(*record, *asset)) {
        // Offered although it failed: it is another version now (written
        // since, as a file copied into the folder is), judged afresh.
        record->setErrorCount(0);
        record->setFailedVersion(std::nullopt);
        givenUpReasons_.clear(asset->url());
    }

    // Held for a late copy of an earlier transfer, the record keeps its mark:
    // its check judges by it (in_flight.h, rule 4). A replacement has no
    // check: it replaces the image once more.
    QueueOutcome outcome = QueueOutcome::skipped;
    // Changed since its upload, or changed while it was sent (the service
    // holds a version the file no longer is).
    if (record->isModified(asset->modificationDate()) || record->sentWhileChanging()) {
        const auto imageUri = record->imageToReplace(*context);
        // Either way the file is unfinished again until its new version is up.
        record->setIsUploaded(false);
        record->setErrorCount(0);
        saveMainContext("the changed file's record");
        provider->recount();
        if (imageUri) {
            outcome = queueReplacement(asset, provider->folder(), *imageUri);
        } else {
            // Not this file's own upload (another file's image found by the
            // duplicate check, or one another record also holds), or none
            // known: the new version goes up as a new image, and the
            // gallery's duplicate check keeps an unchanged copy out.
            logger().info(LogSystem::autoBackup, "The new version of '{}' goes up as an image of its own.",
                          fileNameOf(*asset));
        }
    }
    if (outcome == QueueOutcome::skipped) outcome = queueNewAssetOperations(asset, provider->folder(), *user);
    return outcome;
}

void AutoUploadManager::giveUp(const FileMediaAssetRef& asset, const AutoUploadFolderRef& folder,
                               const std::string& why) {
    // Given up at once: offering it again could never end differently, and
    // each offer would take a slot of the batch from the files behind it.
    auto record = AutoUploadMediaEntity::fetchOrCreate(asset->url(), asset->uploadType(), *mainContext());
    if (!record) return;
    record->setErrorCount(static_cast<std::int16_t>(maxRetries));
    noteFailedVersion(*record, *asset);
    saveMainContext("the record of a file given up");
    if (folder) givenUpReasons_.note(asset->url(), folder->url(), why);
    logger().error(LogSystem::autoBackup, "Gave up on '{}': {}", fileNameOf(*asset), why);
}

std::optional<std::vector<std::string>> AutoUploadManager::galleryPath(const FileMediaAsset& asset,
                                                                       const AutoUploadFolder& folder) {
    auto relative = asset.relativeDirectoryURL(folder.url());
    if (!relative) {
        logger().debug(LogSystem::autoBackup, "Could not resolve the relative url to the gallery of the asset.");
        return std::nullopt;
    }
    std::vector<std::string> path{baseFolderName};
    for (auto component : splitText(*relative, '/')) {
        if (!component.empty()) path.emplace_back(component);
    }
    if (path.size() < 2) return std::nullopt;
    return path;
}

GalleryResolver::Resolution AutoUploadManager::resolveGallery(const std::string& rootNodeUri,
                                                              std::vector<std::string> path, const std::string& tag) {
    auto resolution = galleries_.resolve(GalleryResolver::keyOf(rootNodeUri, path), [&] {
        CreateNodeOperation::Parameters parameters;
        parameters.rootNodeURI = rootNodeUri;
        parameters.nodePath = std::move(path);
        parameters.finalNodeType = NodeType::album;
        // A scan starts only once the level is known; private is the safe side.
        parameters.privacyLevel = privacyLevel_.value_or(NodePrivacyLevel::private_);
        parameters.nameConverter = options_.nameConverter;
        parameters.handleOverflow = true;
        parameters.maxChildrenPerNode = maxChildrenPerNode;
        parameters.nodeStore = nodeStore_.wrappedValue();
        parameters.info = tag;
        parameters.allowedConditions = autoUploadRunnableConditions();
        return CreateNodeOperation::make(std::move(parameters));
    });
    if (resolution.isNewCreation) {
        std::weak_ptr<AutoUploadManager> weak = weak_from_this();
        std::weak_ptr<CreateNodeOperation> weakCreate = resolution.creation;
        resolution.creation->setCompletionBlock([weak, weakCreate, tag] {
            ChainReport report;
            if (auto operation = weakCreate.lock()) report.node = operation->result();
            mainQueue().async([weak, weakCreate, tag, report = std::move(report)] {
                auto self = weak.lock();
                if (!self) return;
                self->handleCreateNodeFinished(tag, report);
                if (auto operation = weakCreate.lock()) self->galleries_.creationEnded(*operation);
            });
        });
    }
    return resolution;
}

std::function<bool()> AutoUploadManager::galleryKnownBy(const std::shared_ptr<CreateNodeOperation>& creation) {
    std::weak_ptr<CreateNodeOperation> weakCreate = creation;
    return [weakCreate, known = !creation] {
        if (known) return true;
        auto operation = weakCreate.lock();
        auto result = operation ? operation->result() : std::nullopt;
        if (result && result->isSuccess()) return true;
        logger().debug(LogSystem::autoBackup, "Skipping duplicate check: Gallery creation failed or was cancelled.");
        return false;
    };
}

std::shared_ptr<FileUploadOperation> AutoUploadManager::makeUpload(
    const FileMediaAssetRef& asset, std::shared_ptr<UploadDestinationProvider> destination, const std::string& tag) {
    // The user's file is read in place (or as a private reflink snapshot);
    // it is never moved or changed, whatever "move source" asks.
    auto source = std::make_shared<AssetFileProvider>(
        std::make_shared<TemporaryFileProvider>(
            std::make_shared<CoordinatedFileProvider>(asset->url(), folderWatchPurposeIdentifier, true), true),
        asset);
    auto upload = FileUploadOperation::make(std::move(source), std::move(destination), fileNameOf(*asset),
                                            options_.session, tag, autoUploadRunnableConditions(),
                                            TQAPI::UploadType::automatic);
    // Manual uploads waiting in the same scheduler go first.
    upload->setQueuePriority(Operation::lowQueuePriority);
    return upload;
}

void AutoUploadManager::watchProgress(const std::shared_ptr<FileUploadOperation>& upload, const std::string& tag) {
    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    auto pace = runs_[tag]->pace;
    runs_[tag]->progressToken = upload->addProgressObserver([weak, tag, pace](double progress) {
        const bool paceDue = pace->report(currentClock().monotonicNow().time_since_epoch(), progress);
        mainQueue().async([weak, tag, progress, paceDue] {
            if (auto self = weak.lock()) self->handleProgress(tag, progress, paceDue);
        });
    });
}

AutoUploadManager::QueueOutcome AutoUploadManager::queueReplacement(const FileMediaAssetRef& asset,
                                                                    const AutoUploadFolderRef& folder,
                                                                    const std::string& imageUri) {
    const std::string tag = autoUploadTagPrefix + std::to_string(nextRunNumber_++);
    auto upload = makeUpload(asset, std::make_shared<FixedUploadDestination>(UploadDestination::image(imageUri)), tag);
    auto run = std::make_unique<Run>();
    run->asset = asset;
    run->folder = folder;
    run->upload = upload;
    run->markSaved = BlockOperation::make([] {});
    upload->addDependency(run->markSaved);
    upload->setShouldStartMainBlock([begun = run->transferBegun] {
        *begun = true;
        return true;
    });
    Run& queued = *run;
    runs_[tag] = std::move(run);

    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    std::weak_ptr<FileUploadOperation> weakUpload = upload;
    upload->setCompletionBlock([weak, weakUpload, tag] {
        ChainReport report;
        if (auto operation = weakUpload.lock()) report.upload = operation->result();
        mainQueue().async([weak, tag, report = std::move(report)] {
            if (auto self = weak.lock()) self->handleChainFinished(tag, report);
        });
    });
    watchProgress(upload, tag);
    networkManager_->addOperation(upload);
    // Its body goes at once: it waits only for its mark.
    letUploadGo(queued, true);
    return QueueOutcome::queued;
}

AutoUploadManager::QueueOutcome AutoUploadManager::queueNewAssetOperations(const FileMediaAssetRef& asset,
                                                                           const AutoUploadFolderRef& folder,
                                                                           const UserEntity& user) {
    auto path = galleryPath(*asset, *folder);
    if (!path) {
        // Listed before its folder was renamed or moved: the folder's next
        // listing names it at its new place. It waits here, never given up,
        // so the folder renamed back (or a new one there) still uploads it.
        logger().error(LogSystem::autoBackup, "Failed to resolve the URL for the asset's gallery; '{}' waits.",
                       fileNameOf(*asset));
        return QueueOutcome::deferred;
    }
    const auto rootNodeUri = user.rootNodeUri();
    if (!rootNodeUri || rootNodeUri->empty() || user.username().empty()) {
        logger().error(LogSystem::autoBackup, "Can't auto-upload without the account's root node and user name.");
        return QueueOutcome::skipped;
    }
    const std::string tag = autoUploadTagPrefix + std::to_string(nextRunNumber_++);
    const std::string fileName = fileNameOf(*asset);

    // The folder's gallery is resolved once and shared by the files after
    // it (gallery_resolver.h): a steady drain sends the check and the upload.
    auto resolution = resolveGallery(*rootNodeUri, std::move(*path), tag);
    const auto& createNode = resolution.creation;

    auto check = DetectDuplicateFileOperation::make({asset->url().string(), fileName, asset, user.username()},
                                                    resolution.gallery, apiManager_.wrappedValue(), tag,
                                                    autoUploadRunnableConditions());
    if (createNode) check->addDependency(createNode);
    // An earlier send of the file, written to while it went, sent bytes whose
    // image no answer named: a check by their digest, run first, finds that
    // image for this send to replace (in_flight.h, rule 5).
    std::shared_ptr<DetectDuplicateFileOperation> leftCheck;
    if (auto record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext())) {
        if (const auto sent = record->changedSendMD5()) {
            leftCheck = DetectDuplicateFileOperation::make(
                {asset->url().string(), fileName, std::make_shared<SentBytesDigest>(*sent), user.username()},
                resolution.gallery, apiManager_.wrappedValue(), tag, autoUploadRunnableConditions());
            if (createNode) leftCheck->addDependency(createNode);
            check->addDependency(leftCheck);
            leftCheck->setQueuePriority(Operation::lowQueuePriority);
        }
    }
    std::shared_ptr<UploadDestinationProvider> destination;
    if (leftCheck) {
        destination = std::make_shared<FoundImageOrGallery>(leftCheck, resolution.gallery);
    } else {
        destination = std::make_shared<NodeUploadDestination>(resolution.gallery);
    }
    auto upload = makeUpload(asset, std::move(destination), tag);
    upload->addDependency(check);
    // And for its record's mark, which the check's end on the main queue
    // sets and saves only when the check passed (handleCheckFinished).
    auto markSaved = BlockOperation::make([] {});
    upload->addDependency(markSaved);
    if (resolution.isNewCreation) createNode->setQueuePriority(Operation::lowQueuePriority);
    check->setQueuePriority(Operation::lowQueuePriority);

    auto run = std::make_unique<Run>();
    run->asset = asset;
    run->folder = folder;
    run->createNode = createNode;
    run->gallery = resolution.gallery;
    run->check = check;
    run->leftCheck = leftCheck;
    run->upload = upload;
    run->markSaved = markSaved;
    auto begun = run->transferBegun;
    runs_[tag] = std::move(run);

    std::weak_ptr<AutoUploadManager> weak = weak_from_this();
    std::weak_ptr<CreateNodeOperation> weakCreate = createNode;
    std::weak_ptr<DetectDuplicateFileOperation> weakCheck = check;
    std::weak_ptr<FileUploadOperation> weakUpload = upload;

    auto galleryKnown = galleryKnownBy(createNode);
    check->setShouldStartMainBlock(galleryKnown);
    if (leftCheck) leftCheck->setShouldStartMainBlock(galleryKnown);
    std::weak_ptr<DetectDuplicateFileOperation> weakLeft = leftCheck;
    // The check by the bytes an earlier send left ran first; its failure is
    // the run's check's, as on the manual road: the record is judged only
    // once both answered.
    auto checkOutcome = [weakCheck, weakLeft]() -> std::optional<DuplicateCheckResult> {
        auto operation = weakCheck.lock();
        auto result = operation ? operation->result() : std::nullopt;
        if (auto left = weakLeft.lock(); left && result) {
            if (auto found = left->result(); found && found->isFailure()) result = found;
        }
        return result;
    };
    check->setCompletionBlock([weak, checkOutcome, tag] {
        mainQueue().async([weak, tag, result = checkOutcome()] {
            if (auto self = weak.lock()) self->handleCheckFinished(tag, result);
        });
    });
    upload->setShouldStartMainBlock([weakCheck, weakLeft, hasLeft = leftCheck != nullptr, fileName, begun] {
        auto operation = weakCheck.lock();
        auto result = operation ? operation->result() : std::nullopt;
        auto left = weakLeft.lock();
        const auto leftResult = left ? left->result() : std::nullopt;
        if (!result || result->isFailure() || (hasLeft && (!leftResult || leftResult->isFailure()))) {
            logger().debug(LogSystem::autoBackup, "Skipping upload: Duplicate check failed or was cancelled.");
            return false;
        }
        if (!result->value().isDuplicate) {
            *begun = true;
            return true;
        }
        // Its check's end on the main queue judged the copy.
        logger().debug(LogSystem::autoBackup, "Skipping duplicate file: {}.", fileName);
        return false;
    });
    // The upload ends last in every case (it depends on the others, and a
    // cancelled dependency cancels it), so its completion reports the chain.
    upload->setCompletionBlock([weak, weakCreate, checkOutcome, weakLeft, weakUpload, tag] {
        ChainReport report;
        if (auto operation = weakCreate.lock()) report.node = operation->result();
        report.check = checkOutcome();
        if (auto operation = weakLeft.lock()) report.leftCheck = operation->result();
        if (auto operation = weakUpload.lock()) report.upload = operation->result();
        mainQueue().async([weak, tag, report = std::move(report)] {
            if (auto self = weak.lock()) self->handleChainFinished(tag, report);
        });
    });
    watchProgress(upload, tag);
    std::vector<std::shared_ptr<Operation>> operations;
    if (resolution.isNewCreation) operations.push_back(createNode);
    if (leftCheck) operations.push_back(leftCheck);
    operations.push_back(check);
    operations.push_back(upload);
    networkManager_->addOperations(operations);
    return QueueOutcome::queued;
}

}  // namespace tolvane
