// What one file's chain reported, applied to its row on the main thread.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"
#include "uploads/refused_sign_in.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

// ---------------------------------------------------------------------------
// Results

void AutoUploadManager::handleProgress(const std::string& tag, double progress, bool paceDue) {
    auto found = runs_.find(tag);
    if (found == runs_.end()) return;  // ended meanwhile: its entry stays gone
    const auto& asset = found->second->asset;
    if (paceDue) recordPace(*found->second);
    inFlightProgress_[asset->url().string()] = progress;
    NotificationCenter::defaultCenter().post(
        UploadNotification::uploadProgressUpdate, this,
        UserInfo{{UploadNotificationKey::progress, progress}, {UploadNotificationKey::asset, asset}});
}

void AutoUploadManager::recordPace(const Run& run) {
    // Kept with the mark, so a run that ends without a word holds the file
    // as long as its copy could take to land at this pace.
    const auto measured = run.pace->reading().wholeBodySeconds;
    auto record = AutoUploadMediaEntity::fetchExisting(run.asset->url(), *mainContext());
    if (!measured || !record || !record->inFlightSince()) return;
    record->setWholeBodySeconds(measured);
    try {
        mainContext()->saveWithoutSync();
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't save the pace of {}: {}", fileNameOf(*run.asset), error.what());
    }
}

void AutoUploadManager::handleCreateNodeFinished(const std::string& tag, const ChainReport& report) {
    auto found = runs_.find(tag);
    const std::string fileName = found != runs_.end() ? fileNameOf(*found->second->asset) : std::string("?");
    if (!report.node) {
        logger().debug(LogSystem::autoBackup, "Config destination did not finish, possibly cancelled.");
        return;
    }
    if (report.node->isFailure()) {
        const auto& error = report.node->error();
        logger().error(LogSystem::autoBackup, "Config destination for '{}' failed with error: {}.", fileName,
                       error.localizedDescription());
        if (isNotAuthorized(error)) {
            logger().error(LogSystem::autoBackup, "User credentials are invalid.");
            reportCredentialRefusal();
        }
        return;
    }
    const auto& node = report.node->value();
    logger().debug(LogSystem::autoBackup, "'{}' will be uploaded to '{}'", fileName, node ? node->uri() : "");
}

void AutoUploadManager::reportCredentialRefusal() {
    // Nothing more goes out under the refused token (one attempt, not one
    // per waiting file), and no scan starts until a new sign-in.
    refuseSignedInToken();
    // One notice per burst: every file on its way is refused in turn, but
    // one alert and one sign-out are enough.
    if (credentialRefusalReported_) return;
    credentialRefusalReported_ = true;
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError, this);
}

void AutoUploadManager::handleCheckFinished(const std::string& tag, const std::optional<DuplicateCheckResult>& check) {
    auto found = runs_.find(tag);
    if (found == runs_.end()) return;  // its chain ended first (cancelled) and applied the check
    Run& run = *found->second;
    letUploadGo(run, applyCheck(run, check));
}

bool AutoUploadManager::applyCheck(Run& run, const std::optional<DuplicateCheckResult>& check) {
    if (run.checkApplied) return false;
    run.checkApplied = true;
    if (!check || check->isFailure()) return false;  // the chain's end tells of a failure
    auto record = AutoUploadMediaEntity::fetchExisting(run.asset->url(), *mainContext());
    if (!record) return false;  // gone with a sign-out, or the store failed: nothing to mark
    const auto& outcome = check->value();
    const CheckEnd end = judgeCheck(*record, outcome.isDuplicate);
    if (end == CheckEnd::send) return true;
    const std::string fileName = fileNameOf(*run.asset);
    record->setIsUploaded(true);
    record->setErrorCount(0);
    if (end == CheckEnd::uploaded) {
        // Its own transfer, abandoned earlier, landed late: the image is
        // this file's upload (a later version replaces it), and sent.
        logger().debug(LogSystem::autoBackup, "{}: its own late copy is at the service.", fileName);
        if (outcome.duplicateImageUri) {
            record->setImageUri(outcome.duplicateImageUri);
            record->setImageOrigin(AutoUploadMediaEntity::ImageOrigin::ownUpload);
        }
        if (run.asset->modificationDate()) record->setModificationDate(run.asset->modificationDate());
        countSent(run.asset, outcome.duplicateImageUri);
    } else if (outcome.duplicateImageUri) {
        // Another file's upload (the record was never marked: none of its
        // own went): this file's next version never replaces it.
        logger().debug(LogSystem::autoBackup, "{}: the service holds a copy of another file.", fileName);
        record->setImageUri(outcome.duplicateImageUri);
        record->setImageOrigin(AutoUploadMediaEntity::ImageOrigin::anotherFile);
        if (run.asset->modificationDate()) record->setModificationDate(run.asset->modificationDate());
    }
    return false;  // saved with the chain's end, which follows at once
}

void AutoUploadManager::letUploadGo(Run& run, bool bodyGoes) {
    auto gate = std::move(run.markSaved);
    if (!gate) return;
    auto record = bodyGoes && !run.upload->isCancelled()
                      ? AutoUploadMediaEntity::fetchExisting(run.asset->url(), *mainContext())
                      : nullptr;
    if (!record) {
        // Its upload only ends (its check failed or found a copy, or it was
        // cancelled meanwhile): it sends nothing, and nothing is marked.
        gate->start();
        return;
    }
    // The mark keeps the digest its check asked by: the version that goes.
    markInFlight(*record, currentClock().now(), run.check ? run.check->askedMD5() : std::nullopt);
    try {
        // Not synced here: the main thread never waits for the disk. The
        // upload waits until the store's own thread synced the mark.
        mainContext()->saveWithoutSync();
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't save the start of {}: {}", fileNameOf(*run.asset),
                       error.what());
        // Unrecorded, the body must not go: a kill would leave no mark.
        clearInFlight(*record);
        run.markFailed = true;
        run.upload->cancel();
        gate->start();
        return;
    }
    run.marked = true;
    dataManager_->persistentStore()->durability().afterSync([gate] { gate->start(); });
}

void AutoUploadManager::noteWhatAChangedSendLeft(AutoUploadMediaEntity& record, const ChainReport& report) {
    // The check by the bytes an earlier changed send left answered: the image
    // it found is the file's own, which its whole version replaces (this
    // upload's, or the next one's once it settles); none found, nothing
    // landed (in_flight.h, rule 5).
    if (report.leftCheck && report.leftCheck->isSuccess()) {
        record.setChangedSendMD5(std::nullopt);
        const auto& found = report.leftCheck->value();
        // The same image its own check found (an unchanged file asked for
        // the version its mark kept) was judged by that check already.
        if (found.isDuplicate && found.duplicateImageUri && !found.duplicateImageUri->empty() &&
            record.imageUri() != found.duplicateImageUri) {
            record.setImageUri(found.duplicateImageUri);
            record.setImageOrigin(AutoUploadMediaEntity::ImageOrigin::ownUploadOfAChangingFile);
        }
    }
    // This send changed while it went and no answer named what it left: its
    // next send asks by the digest of the bytes that went.
    if (report.upload && report.upload->isFailure()) {
        if (auto bytes = bytesLeftByChangedSend(report.upload->error())) record.setChangedSendMD5(bytes);
    }
}

void AutoUploadManager::handleChainFinished(const std::string& tag, const ChainReport& report) {
    auto found = runs_.find(tag);
    if (found == runs_.end()) return;
    std::unique_ptr<Run> run = std::move(found->second);
    runs_.erase(found);
    if (run->progressToken) run->upload->removeProgressObserver(*run->progressToken);
    const FileMediaAssetRef asset = run->asset;
    const std::string fileName = fileNameOf(*asset);
    inFlightProgress_.erase(asset->url().string());
    if (run->gallery && ((report.check && report.check->isFailure() && saysGalleryIsGone(report.check->error())) ||
                         (report.upload && report.upload->isFailure() && saysGalleryIsGone(report.upload->error())))) {
        // Deleted on the service (or full): the next file resolves its path again.
        if (auto gallery = run->gallery->node()) galleries_.forget(gallery->uri());
    }

    std::optional<std::string> error;
    // The record was made when the file was queued; a missing one is not
    // made again here (the store failed, or it went with a sign-out).
    auto record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext());
    const std::optional<std::string> changedWhileSent = imageOfAChangedSend(report.upload);
    // A chain cancelled before its check's end reached the main queue.
    if (report.check) applyCheck(*run, report.check);
    if (record) noteWhatAChangedSendLeft(*record, report);
    if (record && run->marked) {
        const bool landed = (report.upload && report.upload->isSuccess()) || changedWhileSent;
        const bool leftNothing = report.upload && report.upload->isFailure() && leftNoCopy(report.upload->error());
        if (!*run->transferBegun || landed || leftNothing) {
            // Cancelled before its body began (nothing went), landed, or
            // withheld its body's end: the mark is over.
            clearInFlight(*record);
        } else if (run->stopped && !report.upload) {
            // Stopped by the manager, which asked how much of it went.
            settleStoppedTransfer(*record, *asset, *run->stopped, *run->pace);
        } else {
            // Cut off or failed once under way: this transfer's copy may
            // still land. Cancelled (a pause), all of it may be crossing;
            // failed, as much as its failure says. The mark stays for the
            // check after the hold.
            const auto pace = run->pace->reading();
            const double crossing =
                report.upload ? partLeftCrossing(report.upload->error(), pace.handedFraction) : 1.0;
            holdForLateCopy(*record, *asset, crossing, pace.wholeBodySeconds);
        }
    }
    if (!record) {
        logger().error(LogSystem::autoBackup, "The result of '{}' could not be stored.", fileName);
        error = std::string("The result could not be stored.");
    } else if (report.upload) {
        if (report.upload->isFailure()) {
            const UploadFailure& failure = report.upload->error();
            std::string description = uploadFailureDescription(failure);
            const bool unreadable = failure.get<FileUploadOperationError>() != nullptr;
            if (unreadable) description = localized("upload_file_access_error");
            logger().error(LogSystem::autoBackup, "Failed to upload {} with error: {}.", fileName, description);
            // A file that cannot be opened fails the same way every time:
            // counted like a refusal of the service, so it is not offered
            // for ever.
            // A refused sign-in is not the file's fault.
            if ((failure.isTerminal() && !isCredentialRefusal(failure)) || unreadable) {
                record->setErrorCount(static_cast<std::int16_t>(record->errorCount() + 1));
                noteFailedVersion(*record, *asset);
            }
            if (isCredentialRefusal(failure)) reportCredentialRefusal();
            if (changedWhileSent) {
                // The service holds what was sent of it: the whole file
                // replaces that image once it settles, never beside it.
                record->setImageUri(changedWhileSent);
                record->setImageOrigin(AutoUploadMediaEntity::ImageOrigin::ownUploadOfAChangingFile);
                record->setIsUploaded(false);
            }
            error = description;
        } else {
            const auto& response = report.upload->value();
            logger().debug(LogSystem::autoBackup, "Uploaded {}.", fileName);
            credentialRefusalReported_ = false;
            record->setIsUploaded(true);
            record->setErrorCount(0);
            if (response.imageUri) {
                record->setImageUri(response.imageUri);
                record->setImageOrigin(AutoUploadMediaEntity::ImageOrigin::ownUpload);
            } else if (record->sentWhileChanging()) {
                // The whole file replaced its image, which the answer did not
                // name again: the image is the file as it is now.
                record->setImageOrigin(AutoUploadMediaEntity::ImageOrigin::ownUpload);
            }
            if (asset->modificationDate()) record->setModificationDate(asset->modificationDate());
            countSent(asset, response.imageUri);
        }
    } else if (report.check && report.check->isSuccess() && report.check->value().isDuplicate) {
        // Judged as the check ended (applyCheck).
        logger().debug(LogSystem::autoBackup, "Finished detect duplicates operation.");
    } else if (run->markFailed) {
        // Waits like a failure, so a store that keeps failing is not asked
        // again at once.
        error = std::string("The upload could not be recorded.");
    } else if (report.node && report.node->isFailure()) {
        // A failure, not a cancellation: the file waits before its next
        // offer like a failed upload, so later files get the slots.
        error = nodeFailureWaitReason(report.node->error());
        // The creation's own report may reach the main queue after the
        // chains that waited on it: the refusal is recorded by whichever
        // comes first, before the batch's end queues the next files.
        if (isNotAuthorized(report.node->error())) reportCredentialRefusal();
    } else if (report.check && report.check->isFailure()) {
        std::string description = describe(report.check->error());
        if (auto reason = unreadableFileReason(report.check->error())) {
            // The digest could not be read: counted against the file.
            description = *reason;
            record->setErrorCount(static_cast<std::int16_t>(record->errorCount() + 1));
            noteFailedVersion(*record, *asset);
            const auto* own = std::get_if<DetectDuplicateFileOperationError>(&report.check->error());
            if (own && isRefusedContent(own->underlyingError)) {
                // Its content stays what it is until the file changes: given
                // up at once, never offered again as it stands.
                record->setErrorCount(static_cast<std::int16_t>(maxRetries));
            }
        }
        logger().error(LogSystem::autoBackup, "Duplicate check failed for {} with error: {}.", fileName, description);
        // The service's trouble is told in a plain sentence; the file's own
        // trouble already is one.
        error = unreadableFileReason(report.check->error()) ? description : checkFailureWaitReason(report.check->error());
    } else {
        logger().debug(LogSystem::autoBackup, "Upload media operation did not finish, possibly cancelled.");
    }
    saveMainContext("the upload's result");
    // A file held now asks for its copy while it waits.
    armHeldCheckTimer();
    noteRetryWait(retryWaits_, *asset, run->folder, record.get(), error, maxRetries);
    // Given up by this attempt: why is its last failure's sentence.
    if (record && error && run->folder && !record->isUploaded() && record->errorCount() >= maxRetries) {
        givenUpReasons_.note(asset->url(), run->folder->url(), *error);
    } else if (record && record->errorCount() < maxRetries) {
        givenUpReasons_.clear(asset->url());
    }

    UserInfo info{{UploadNotificationKey::asset, asset}};
    if (error) info[UploadNotificationKey::error] = *error;
    NotificationCenter::defaultCenter().post(UploadNotification::autoUploadCompleted, this, std::move(info));

    const std::size_t remaining = heldUploads().size();
    if (remaining > 0) {
        logger().debug(LogSystem::autoBackup, "Upload operation finished, {} remaining operations queued or in-progress.",
                       remaining);
        return;
    }
    logger().debug(LogSystem::autoBackup, "Upload operation finished and queue is empty, requesting scan.");
    requestScan();
}

void AutoUploadManager::countSent(const FileMediaAssetRef& asset, const std::optional<std::string>& imageUri) {
    options_.analytics->track(AppEvents::uploadComplete(asset->uploadType(), true));
    if (imageUri) requestMachineLearning(asset, *imageUri);
}

void AutoUploadManager::requestMachineLearning(const FileMediaAssetRef& asset, const std::string& imageUri) {
    if (asset->uploadType() != FileType::image && asset->uploadType() != FileType::raw) return;
    if (!wantsImageAnalysis(container_)) return;  // switched off: no request is built
    // By path: the analysis reads the file when it starts.
    handOffForImageAnalysis(container_, ImageAnalysisRequest{asset->url().string(), imageUri, asset->url()});
}

std::vector<AutoUploadManager::HeldUpload> AutoUploadManager::heldUploads() {
    std::vector<HeldUpload> held;
    for (auto& operation : networkManager_->operationsWithIdentifier(FileUploadOperation::kIdentifier)) {
        auto* network = dynamic_cast<NetworkOperation*>(operation.get());
        if (!network || operation->isFinished()) continue;
        const OperationInfo info = network->info();
        if (!isAutoUploadTag(info)) continue;
        auto found = runs_.find(std::get<std::string>(info));
        held.push_back({operation, found != runs_.end() ? found->second.get() : nullptr});
    }
    return held;
}

std::optional<double> AutoUploadManager::inFlightProgress(const std::filesystem::path& file) const {
    auto found = inFlightProgress_.find(file.string());
    if (found == inFlightProgress_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tolvane
