// One upload's road: the duplicate check, the upload, their reports back on
// the main thread, and rows held while a late copy may still land.
#include "uploads/upload_manager.h"
#include "uploads/upload_manager_detail.h"
#include "uploads/kept_queue.h"
#include "uploads/refused_sign_in.h"
#include "uploads/asset_file_provider.h"
#include "uploads/sent_bytes_digest.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {

using namespace upload_manager_detail;

// ---------------------------------------------------------------------------
// One upload's road

bool UploadManager::isCurrentRun(const ObjectID& row, std::uint64_t number) const {
    auto found = runs_.find(row);
    return found != runs_.end() && found->second.number == number;
}

void UploadManager::forgetRun(const ObjectID& row, bool cancelOperations) {
    auto found = runs_.find(row);
    if (found == runs_.end()) return;
    Run run = found->second;
    run.forgotten->store(true);
    runs_.erase(found);
    inFlightProgress_.erase(row);
    // Stopped here, before the scheduler hears of it: a transfer that read
    // none of the file by now never reads any, so it left no copy on its
    // way and the row keeps the person's duplicate choice. One that did is
    // held as in_flight.h says.
    const BodyGone gone = run.upload ? run.upload->cancelAndTellHowMuchOfBodyWent() : BodyGone::none;
    // Stopped before its whole body went, it made no image: what its
    // choice went beside is not kept to tell its own copy by (in_flight.h,
    // rule 3).
    if (!setsChoiceAside(gone)) forgetImagesBesideChoice(row);
    if (holdsForLateCopy(gone)) {
        const auto pace = run.pace->reading();
        const double handed = gone == BodyGone::whole ? 1.0 : pace.handedFraction;
        holdForLateCopy(row, Abandoned{LateCopyCause::cutOff, setsChoiceAside(gone), handed, pace.wholeBodySeconds});
    }
    // A held upload was never handed to the scheduler: it goes now only to
    // end, as a forgotten run's upload does, sending nothing.
    if (run.upload && run.uploadHeld) networkManager_->addOperation(run.upload->operation());
    if (!cancelOperations) return;
    // Cancelling through the scheduler also finishes an operation that is
    // still waiting for its conditions.
    if (run.leftCheck) networkManager_->cancelOperation(run.leftCheck);
    if (run.check) networkManager_->cancelOperation(run.check);
    if (run.upload) networkManager_->cancelOperation(run.upload->operation());
}

bool UploadManager::startUpload(const std::shared_ptr<UploadEntity>& row, const UserEntity& user,
                                const FileMediaAssetRef& asset, const Node& destination, StartedOperations& toSchedule) {
    requireMainThread("UploadManager::startUpload");
    row->setRawStatus(UploadCode::preparing);

    const auto strategy = strategyOf(*row);
    const ObjectID rowID = row->objectID();
    const OperationInfo tag = manualUploadTag(rowID.key);
    const RunnableConditions conditions = RunnableConditions::defaultConditions();
    const std::string fileName = lastPathComponent(asset->url().string());

    // The destination first: a replacement without the image to replace
    // fails before any operation exists.
    ManualUploadTarget target = ManualUploadTarget::node(destination.uri());
    const bool replacing = strategy == UploadEntity::DuplicateUploadStrategy::replaceOriginal;
    if (replacing) {
        auto existing = row->duplicateImageUri();
        if (!existing || existing->empty()) {
            failStart(*row, localized("Duplicate media URI not found."));
            return false;
        }
    }
    // The image a person chose to replace, or the one the row's own send
    // left while its file was being written to: the file goes over it.
    if (auto image = sendReplaces(replacing ? row->duplicateImageUri() : std::nullopt, row->replacesImageUri())) {
        target = ManualUploadTarget::image(*image);
    }

    auto check = DetectDuplicateFileOperation::make(
        {asset->url().string(), fileName, digests_->providerFor(asset), user.username()}, destination.nodeID(),
        apiManager_.wrappedValue(), tag, conditions);
    // An earlier send of the file, written to while it went, sent bytes whose
    // image no answer named: a check by their digest, run first, finds that
    // image for this send to replace (in_flight.h, rule 5).
    std::shared_ptr<DetectDuplicateFileOperation> leftCheck;
    if (const auto sent = row->changedSendMD5(); sent && target.kind == ManualUploadTarget::Kind::node) {
        leftCheck = DetectDuplicateFileOperation::make(
            {asset->url().string(), fileName, std::make_shared<SentBytesDigest>(*sent), user.username()},
            destination.nodeID(), apiManager_.wrappedValue(), tag, conditions);
        check->addDependency(leftCheck);
        target.laterImage = std::make_shared<LaterImageChoice>();
    }
    // The upload reads the user's file in place (or the private copy the
    // file providers make); the file itself is never moved or changed.
    auto fileSource = std::make_shared<AssetFileProvider>(
        std::make_shared<CoordinatedFileProvider>(asset->url(), manualUploadPurposeIdentifier, true), asset);
    auto upload = uploadMaker_->make(fileSource, target, fileName, tag, conditions);
    auto uploadOperation = upload->operation();
    uploadOperation->addDependency(check);
    // Every upload waits for its check, and its file goes only once the row
    // is marked (in_flight.h): until then a run that does not end sent
    // nothing, and a person's choice stands. An earlier transfer's mark
    // stays until then: the check tells its late copy by it.

    const std::uint64_t runNumber = nextRunNumber_++;
    Run run{runNumber, false, check, upload};
    run.row = row;
    run.uploadHeld = true;
    run.leftCheck = leftCheck;
    run.laterImage = target.laterImage;
    auto forgotten = run.forgotten;
    auto pace = run.pace;
    runs_[rowID] = std::move(run);

    std::weak_ptr<UploadManager> weak = weak_from_this();
    std::weak_ptr<DetectDuplicateFileOperation> weakCheck = check;
    std::weak_ptr<DetectDuplicateFileOperation> weakLeft = leftCheck;
    std::weak_ptr<ManualUploadOperation> weakUpload = upload;

    check->setBeforeStartingMainBlock([weak, rowID, runNumber] {
        mainQueue().async([weak, rowID, runNumber] {
            if (auto self = weak.lock()) self->markUploadStarted(rowID, runNumber);
        });
    });
    auto readCheck = [fileName, weakLeft](const std::shared_ptr<DetectDuplicateFileOperation>& operation) {
        CheckReport report;
        report.fileName = fileName;
        if (!operation) return report;
        report.result = operation->result();
        report.askedMD5 = operation->askedMD5();
        // The check by the bytes a changed send left ran first; its failure
        // fails the row as the row's own check's does.
        if (auto left = weakLeft.lock(); left && report.result) {
            if (auto found = left->result(); !found || found->isFailure()) {
                if (found) report.result = found;
            } else {
                report.leftBehindAsked = true;
                if (found->value().isDuplicate) report.leftBehindImage = found->value().duplicateImageUri;
            }
        }
        if (auto request = operation->request()) {
            if (auto response = request->response()) {
                if (response->httpResponse() && response->httpResponse()->statusCode == 401) {
                    report.credentialRefused = true;
                    report.notSent = response->httpResponse()->answeredWithoutSending;
                }
            }
        }
        return report;
    };
    check->setCompletionBlock([weak, weakCheck, rowID, runNumber, readCheck] {
        CheckReport report = readCheck(weakCheck.lock());
        // A held upload is let go by the main thread alone: it hears every answer.
        mainQueue().async([weak, rowID, runNumber, report] {
            if (auto self = weak.lock()) self->handleDuplicateCheckFinished(rowID, runNumber, report);
        });
    });
    uploadOperation->setShouldStartMainBlock([weakCheck, leftCheck, strategy, forgotten] {
        if (forgotten->load()) {
            logger().debug(LogSystem::uploadManager, "Skipping upload: cancelled, reset or cleared.");
            return false;
        }
        auto operation = weakCheck.lock();
        auto result = operation ? operation->result() : std::nullopt;
        using Strategy = UploadEntity::DuplicateUploadStrategy;
        const auto left = leftCheck ? leftCheck->result() : std::nullopt;
        if (!result || result->isFailure() || (leftCheck && (!left || left->isFailure()))) {
            logger().debug(LogSystem::uploadManager, "Skipping upload: Duplicate check failed or was cancelled.");
            return false;
        }
        if (!result->value().isDuplicate) return true;
        switch (strategy) {
            case Strategy::unknown:
                logger().debug(LogSystem::uploadManager, "Skipping upload: Duplicate file.");
                return false;
            case Strategy::replaceOriginal:
                logger().debug(LogSystem::uploadManager, "Replacing existing duplicate with new file.");
                return true;
            case Strategy::allowDuplicate:
                logger().debug(LogSystem::uploadManager, "Force uploading duplicate.");
                return true;
        }
        return false;
    });
    // Every transfer measures its pace; the main thread hears of it only
    // when it is due on the row, and of the progress when someone follows it.
    upload->setProgressHandler([weak, rowID, runNumber, pace, follows = followsProgress_](double progress) {
        const bool record = pace->report(currentClock().monotonicNow().time_since_epoch(), progress);
        if (!record && !follows) return;
        mainQueue().async([weak, rowID, runNumber, progress, record, follows] {
            auto self = weak.lock();
            if (!self) return;
            if (record) self->recordPace(rowID, runNumber);
            if (follows) self->handleUploadProgress(rowID, runNumber, progress);
        });
    });
    // The run record holds the upload; once a run is forgotten its report
    // is not read any more.
    uploadOperation->setCompletionBlock([weak, weakCheck, weakUpload, rowID, runNumber, readCheck] {
        // The check has finished (it is a dependency); its report goes along
        // in case its own completion reaches the main queue later.
        CheckReport check = readCheck(weakCheck.lock());
        UploadReport report;
        if (auto upload = weakUpload.lock()) report.result = upload->outcome();
        mainQueue().async([weak, rowID, runNumber, check, report] {
            if (auto self = weak.lock()) self->handleUploadFinished(rowID, runNumber, check, report);
        });
    });

    if (leftCheck) toSchedule.checks.push_back(leftCheck);
    toSchedule.checks.push_back(check);
    logger().debug(LogSystem::uploadManager, "Queued upload operations for asset {}.", fileName);
    return true;
}

void UploadManager::markUploadStarted(const ObjectID& rowID, std::uint64_t run) {
    if (!isCurrentRun(rowID, run)) return;  // cancelled, reset or cleared meanwhile
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (!row || row->rawStatus() != UploadCode::preparing) return;
    row->setRawStatus(UploadCode::uploading);
    // Saved and announced with the other rows reported meanwhile.
    startedUncommitted_.push_back(row);
    commitTurnSoon();
}

void UploadManager::handleDuplicateCheckFinished(const ObjectID& rowID, std::uint64_t run, const CheckReport& report) {
    if (!isCurrentRun(rowID, run)) return;
    auto& current = runs_[rowID];
    if (!report.result) {
        logger().debug(LogSystem::uploadManager, "Duplicates operation did not finish, possibly cancelled.");
    } else if (!current.checkHandled) {
        current.checkHandled = true;
        std::shared_ptr<UploadEntity> row;
        try {
            row = mainContext()->existing<UploadEntity>(rowID);
        } catch (const std::exception&) {
        }
        if (row) applyDuplicateCheck(row, report);
    }
    if (report.leftBehindImage && current.laterImage) current.laterImage->choose(*report.leftBehindImage);
    if (current.uploadHeld) letHeldUploadGo(current, report);
}

void UploadManager::letHeldUploadGo(Run& run, const CheckReport& report) {
    run.uploadHeld = false;
    auto operation = run.upload->operation();
    // A duplicate without a choice, or a row that ended on its check (its
    // own late copy found), sends nothing: its upload goes only to end.
    const bool duplicateStops = report.result && report.result->isSuccess() && report.result->value().isDuplicate &&
                                run.row && strategyOf(*run.row) == UploadEntity::DuplicateUploadStrategy::unknown;
    const bool fileGoes = report.result && !report.result->isFailure() && run.row && !run.row->isDeleted() &&
                          !duplicateStops && run.row->rawStatus() == UploadCode::uploading;
    if (!fileGoes) {
        // Nothing of it goes, whatever choice it was made under (a row whose
        // "Upload anyway" found its own copy ended on its check).
        run.forgotten->store(true);
        networkManager_->addOperation(operation);
        return;
    }
    // The mark keeps the digest its check asked by: the version that goes.
    markInFlight(*run.row, currentClock().now(), report.askedMD5);
    recordedUploadsUncommitted_.push_back(std::move(operation));
    commitTurnSoon();
}

void UploadManager::applyDuplicateCheck(const std::shared_ptr<UploadEntity>& row, const CheckReport& report) {
    // Results land only on rows that are uploading; a row still preparing
    // had its start hook run first (the hook precedes the check's work).
    if (row->rawStatus() != UploadCode::uploading) return;
    if (report.leftBehindAsked) {
        // Asked once: the image found is the one the file's sends replace
        // from now on; none found, the bytes never landed.
        row->setChangedSendMD5(std::nullopt);
        if (report.leftBehindImage) row->setReplacesImageUri(report.leftBehindImage);
    }
    const DuplicateCheckResult& result = *report.result;
    if (result.isFailure()) {
        const auto& failure = result.error();
        const std::string description = describe(failure);
        logger().error(LogSystem::uploadManager, "Duplicate check failed for {} with error: {}.", report.fileName,
                       description);
        const auto* own = std::get_if<DetectDuplicateFileOperationError>(&failure);
        const bool unreadable = own && own->kind == DetectDuplicateFileOperationError::Kind::missingMD5;
        row->setRawStatus(UploadCode::error);
        row->setErrorMessage(unreadable ? unreadableFileDescription(own->underlyingError)
                             : report.credentialRefused ? (report.notSent ? uploadNotSentForRefusedSignInDescription()
                                                                          : uploadCredentialRefusedDescription())
                                                        : description);
        // Saved and announced in the commit turn, as the drain's other
        // ends: the store's thread syncs it, and a crash before then leaves
        // the row in flight, held back and checked again by the next run.
        finishedUncommitted_.push_back(row);
        commitTurnSoon();
        analytics_->track(AppEvents::uploadError(description));
        if (report.credentialRefused) reportCredentialRefusal(*row);
        return;
    }
    logger().debug(LogSystem::uploadManager, "Finished detect duplicates operation.");
    const auto& outcome = result.value();
    const auto strategy = strategyOf(*row);
    // An "Upload anyway" whose copy may have landed (in_flight.h, rule 3):
    // an image beyond those it went beside is that copy, asked again or not.
    if (const auto beside = row->imagesBesideChoice()) {
        if (auto own = ownCopyAmong(outcome.liveImageUris, *beside)) {
            logger().debug(LogSystem::uploadManager, "{}: its own copy of an earlier choice is at the service.",
                           report.fileName);
            endAsUploadedByItsOwnCopy(row, *own);
            return;
        }
    }
    // Its copy goes beside what the service holds now: saved with its mark,
    // in the commit turn that lets the file go.
    if (strategy == UploadEntity::DuplicateUploadStrategy::allowDuplicate) {
        row->setImagesBesideChoice(outcome.liveImageUris);
    }
    if (!outcome.isDuplicate) return;
    if (strategy == UploadEntity::DuplicateUploadStrategy::unknown) {
        if (judgeCheck(*row, true) == CheckEnd::uploaded) {
            // Its own earlier transfer landed after it was abandoned.
            logger().debug(LogSystem::uploadManager, "{}: its own late copy is at the service.", report.fileName);
            endAsUploadedByItsOwnCopy(row, outcome.duplicateImageUri);
            return;
        }
        row->setRawStatus(UploadCode::duplicate);
    }
    row->setDuplicateImageUri(outcome.duplicateImageUri);
    finishedUncommitted_.push_back(row);  // saved in the commit turn, as above
    commitTurnSoon();
}

void UploadManager::endAsUploadedByItsOwnCopy(const std::shared_ptr<UploadEntity>& row,
                                              const std::optional<std::string>& image) {
    row->setRawStatus(UploadCode::success);
    row->setAlbumImageUri(image);
    row->setErrorMessage(std::nullopt);
    row->setRawDateFinished(nowSinceReferenceDate());
    // Its copy is known: no mark, no hold for a copy still to come, and
    // nothing left to replace.
    clearInFlight(*row);
    row->setResendNotBefore(std::nullopt);
    row->setReplacesImageUri(std::nullopt);
    row->setImagesBesideChoice(std::nullopt);
    finishedUncommitted_.push_back(row);
    commitTurnSoon();
}

void UploadManager::handleUploadProgress(const ObjectID& rowID, std::uint64_t run, double progress) {
    if (!isCurrentRun(rowID, run)) return;
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (!row) return;
    inFlightProgress_[rowID] = progress;
    NotificationCenter::defaultCenter().post(
        UploadNotification::uploadProgressUpdate, this,
        UserInfo{{UploadNotificationKey::progress, progress}, {UploadNotificationKey::upload, row}});
}

void UploadManager::recordPace(const ObjectID& rowID, std::uint64_t run) {
    if (!isCurrentRun(rowID, run)) return;
    const auto& current = runs_[rowID];
    if (!current.row || current.row->isDeleted() || !current.row->inFlightSince()) return;
    const auto measured = current.pace->reading().wholeBodySeconds;
    if (!measured) return;
    current.row->setWholeBodySeconds(measured);
    commitTurnSoon();  // saved with the turn's other changes
}

void UploadManager::handleUploadFinished(const ObjectID& rowID, std::uint64_t run, const CheckReport& check,
                                         const UploadReport& report) {
    if (!isCurrentRun(rowID, run)) {
        // The row was cancelled, reset or cleared: its operations' reports
        // are not its state any more. Its place in flight is free, though.
        pumpSoon();
        return;
    }
    auto& ended = runs_[rowID];
    const bool checkHandled = ended.checkHandled;
    const auto held = ended.row;  // keeps the row in the main context for the look-up below
    retire(ended);
    runs_.erase(rowID);
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (!row) {
        inFlightProgress_.erase(rowID);
        pumpSoon();
        return;
    }
    if (!checkHandled && check.result) applyDuplicateCheck(row, check);

    const std::string fileName = check.fileName;
    if (!report.result) {
        logger().debug(LogSystem::uploadManager, "Upload media operation did not finish, possibly cancelled.");
    } else if (row->rawStatus() == UploadCode::uploading) {
        if (report.result->isFailure()) {
            const std::string description = report.result->error().description;
            row->setRawStatus(UploadCode::error);
            row->setErrorMessage(description);
            logger().error(LogSystem::uploadManager, "Failed to upload {} with error: {}.", fileName, description);
            analytics_->track(AppEvents::uploadError(description));
            if (report.result->error().credentialRefused) reportCredentialRefusal(*row);
            // Its body's end never went: no copy of this send can land.
            if (report.result->error().leftNoCopy) clearInFlight(*row);
            // A send that made no copy leaves nothing of its own beside the
            // images its choice went beside: a later check's new image is
            // another file's (in_flight.h, rule 3).
            if (!report.result->error().wholeBodyWentUnanswered) row->setImagesBesideChoice(std::nullopt);
            // Its whole body went unanswered: a copy may still be crossing,
            // so the row is held (a Retry waits for the hold, or for the
            // copy its check finds). Its choice was carried out.
            if (report.result->error().wholeBodyWentUnanswered) {
                holdForLateCopy(row, Abandoned{LateCopyCause::cutOff, true, 1.0, held->wholeBodySeconds()});
                armResendTimer();
            }
            if (const auto& bytes = report.result->error().bytesLeftByChangedSend) {
                // No answer named what the service made of the bytes that
                // went: the next send asks by their digest first.
                row->setChangedSendMD5(bytes);
                logger().debug(LogSystem::uploadManager, "{} changed while it was sent; its reply was lost.", fileName);
            }
            if (const auto& left = report.result->error().imageLeftByChangedSend) {
                // The service holds what went of the file: its next send
                // (a Retry) replaces that image, never goes up beside it.
                row->setReplacesImageUri(left);
                logger().debug(LogSystem::uploadManager, "{} changed while it was sent; its next send replaces {}.",
                               fileName, *left);
            }
        } else {
            const auto& response = report.result->value();
            row->setRawStatus(UploadCode::success);
            row->setAlbumImageUri(response.albumImageUri);
            row->setReplacesImageUri(std::nullopt);
            row->setImagesBesideChoice(std::nullopt);
            row->setChangedSendMD5(std::nullopt);
            row->setInFlightSince(std::nullopt);
            row->setWholeBodySeconds(std::nullopt);
            logger().debug(LogSystem::uploadManager, "Uploaded {}.", fileName);
            credentialRefusalReported_ = false;
            if (auto type = fileTypeOf(*row)) {
                analytics_->track(AppEvents::uploadComplete(*type, false));
                // Asked first: with the analysis switched off no request is built.
                if (response.imageUri && (*type == FileType::image || *type == FileType::raw) &&
                    wantsImageAnalysis(container_)) {
                    requestMachineLearning(std::make_shared<FileMediaAsset>(row->sourceFileURL(), *type),
                                           row->uniqueIdentifier(), *response.imageUri);
                }
            }
        }
    }
    row->setRawDateFinished(nowSinceReferenceDate());
    inFlightProgress_.erase(rowID);
    // Saved, and its place given to the next row, with the other rows that
    // finished meanwhile; announced only after that save was tried.
    finishedUncommitted_.push_back(row);
    commitTurnSoon();
}

namespace {
// Lets go of finished runs' operations. An operation ends on the network's
// threads, but the main thread held the last reference to it (the run's
// record) and destroyed it and everything it kept (request, reply, file
// provider, blocks) for every file, on the drain's busiest thread.
SerialExecutor& runReleaser() {
    static auto* releaser = new SerialExecutor("finished upload runs");  // lives to the end of the process
    return *releaser;
}

// Finished runs handed to the releasing thread at once while others run.
constexpr std::size_t kRetiredRunsPerRelease = 16;
}  // namespace

void UploadManager::retire(Run& run) {
    retiredRuns_.push_back(RetiredRun{std::move(run.check), std::move(run.upload)});
}

void UploadManager::releaseRetiredRuns(bool all) {
    if (retiredRuns_.empty()) return;
    // One hand-off per few commit turns, however many runs ended in them:
    // a turn commits one or two rows at most while files follow one
    // another, and each hand-off woke the releasing thread. What is held
    // meanwhile is a few finished runs; none is kept past the drain.
    if (!all && !runs_.empty() && retiredRuns_.size() < kRetiredRunsPerRelease) return;
    runReleaser().async([runs = std::move(retiredRuns_)]() mutable { runs.clear(); });
    retiredRuns_.clear();
}

void UploadManager::waitForReleasedRuns() {
    releaseRetiredRuns(true);
    runReleaser().sync([] {});
}

void UploadManager::requestMachineLearning(const FileMediaAssetRef& asset, const std::string& identifier,
                                           const std::string& imageUri) {
    // By path: the analysis reads the file when it starts.
    handOffForImageAnalysis(container_, ImageAnalysisRequest{identifier, imageUri, asset->url()});
}

void UploadManager::reportCredentialRefusal(const UploadEntity& row) {
    // Nothing more goes out under the refused token: the rows after this one
    // are answered at once, not sent one after another.
    refuseSignedInToken();
    // Sent again if the same account signs in again (kept_queue.h).
    if (refusedRows_.size() < kMostKeptRefusedRows) refusedRows_.push_back(row.uniqueIdentifier());
    // One notice per burst of refusals: the files that were already on their
    // way are refused one after another, but one sign-out is enough.
    if (credentialRefusalReported_) return;
    credentialRefusalReported_ = true;
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError, this);
}

// ---------------------------------------------------------------------------
// Late copies of abandoned transfers

void UploadManager::holdForLateCopy(const std::shared_ptr<UploadEntity>& row, const Abandoned& abandoned) {
    std::optional<std::uint64_t> size;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(row->sourceFileURL(), error);
    if (!error) size = bytes;
    const auto window = lateCopyHold(abandoned.handedFraction, abandoned.wholeBodySeconds, size);
    const WallTime until = currentClock().now() + window;
    // The copy that may have landed is the person's "Upload anyway" or
    // "Replace" carried out: sent again under it, the duplicate stop would be
    // overridden a second time (a second copy, a second replace). The row
    // goes back to the plain check, which finds the copy if it landed, and
    // asks again if it did not; its tile says why it asks again. Its mark
    // goes with the choice: the copy it may find is not told from another
    // file's.
    if (row->rawDuplicateStrategy() != 0 && abandoned.wholeBodyMayHaveGone) {
        row->setRawDuplicateStrategy(0);
        row->setInFlightSince(std::nullopt);
        // Cut off here, the whole file had left (only that sets a choice
        // aside); a run that ended without saying may have sent any of it.
        row->setErrorMessage(abandoned.cause == LateCopyCause::cutOff ? uploadChoiceWholeSentDescription()
                                                                      : uploadChoiceStoppedDescription());
        logger().debug(LogSystem::uploadManager, "{}: its duplicate choice was carried out or cut off; asking again.",
                       fileNameOf(*row));
    }
    // A whole body whose answer never came: its next send asks first for
    // the version that went, in case the file changes meanwhile.
    if (abandoned.wholeBodyMayHaveGone) askMarkedVersionFirst(*row);
    if (!holdUntil(*row, until)) return;  // a hold set earlier for longer stays
    logger().debug(LogSystem::uploadManager, "Holding {} back for {} s: an abandoned copy may still arrive.",
                   fileNameOf(*row), window.count());
}

void UploadManager::forgetImagesBesideChoice(const ObjectID& rowID) {
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (row && row->imagesBesideChoice()) row->setImagesBesideChoice(std::nullopt);
}

void UploadManager::holdForLateCopy(const ObjectID& rowID, const Abandoned& abandoned) {
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (row) holdForLateCopy(row, abandoned);
}

void UploadManager::holdRowsLeftInFlight() {
    // Preparing rows count too: a check's start reaches the row only after
    // the check (and so the upload) may have begun.
    std::vector<std::shared_ptr<UploadEntity>> rows;
    try {
        rows = rowsWithStatus({UploadCode::uploading, UploadCode::preparing});
    } catch (const std::exception&) {
        return;
    }
    for (const auto& row : rows) {
        // A file never let go sent nothing: the row goes again at once, with
        // its choice.
        if (!row->inFlightSince()) {
            logger().debug(LogSystem::uploadManager, "{}: none of it went before the last run ended.",
                           fileNameOf(*row));
            continue;
        }
        // How much went is not known: all of it, at the pace recorded.
        holdForLateCopy(row, Abandoned{LateCopyCause::leftByLastRun, true, 1.0, row->wholeBodySeconds()});
    }
}

std::vector<std::shared_ptr<UploadEntity>> UploadManager::heldRows() {
    requireMainThread("UploadManager::heldRows");
    FetchRequest request(UploadEntity::entityDescription());
    request.whereNotNil(UploadEntity::Attribute::resendNotBefore);
    try {
        return mainContext()->fetch<UploadEntity>(request);
    } catch (const std::exception&) {
        return {};
    }
}

void UploadManager::armResendTimer() {
    resendTimer_.reset();
    const auto rows = heldRows();
    if (rows.empty()) {
        heldChecks_.clear();
        return;
    }
    const WallTime now = currentClock().now();
    // A stored moment further off than any window (a clock set back, a
    // damaged store) waits no longer than the longest window from now.
    WallTime next = now + longestLateCopyHold();
    for (const auto& row : rows) {
        next = std::min(next, row->resendNotBefore().value_or(now));
        if (const auto ask = nextHeldCheckOf(*row, now)) next = std::min(next, *ask);
    }
    const auto delay = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), next - now);
    std::weak_ptr<UploadManager> weak = weak_from_this();
    resendTimer_ = Timer::once(mainQueue(), delay, [weak] {
        if (auto self = weak.lock()) self->releaseHeldRows();
    });
}

void UploadManager::releaseHeldRows() {
    const WallTime now = currentClock().now();
    const WallTime latest = now + longestLateCopyHold();
    bool released = false;
    for (const auto& row : heldRows()) {
        const auto until = row->resendNotBefore();
        if (!until || *until <= now) {
            row->setResendNotBefore(std::nullopt);
            heldChecks_.erase(row->objectID());
            logger().debug(LogSystem::uploadManager, "{} can be sent again.", fileNameOf(*row));
            released = true;
            continue;
        }
        if (*until > latest) row->setResendNotBefore(latest);
        if (const auto ask = nextHeldCheckOf(*row, now); ask && *ask <= now) askHeldRow(row);
    }
    saveMainContext("the released uploads");
    armResendTimer();
    if (released) pumpQueue();
}

void UploadManager::endHold(const std::shared_ptr<UploadEntity>& row) {
    row->setResendNotBefore(std::nullopt);
    heldChecks_.erase(row->objectID());
    saveMainContext("the released upload");
    armResendTimer();
    pumpQueue();
}

std::optional<WallTime> UploadManager::nextHeldCheckOf(const UploadEntity& row, WallTime now) {
    // Asked only for a row that waits for its hold to end (queued, or
    // failed and not retried yet), not while paused.
    const auto status = normalizedCode(row.rawStatus());
    const bool waits = status == UploadCode::queued || status == UploadCode::error;
    const auto until = row.resendNotBefore();
    if (pause_ || !until || !waits || row.isDeleted() || runs_.count(row.objectID()) > 0) return std::nullopt;
    const auto& held = heldChecks_.try_emplace(row.objectID(), HeldCheck{now}).first->second;
    if (held.awaited) return std::nullopt;
    return nextHeldCheck(held.since, held.asked, *until);
}

void UploadManager::askHeldRow(const std::shared_ptr<UploadEntity>& row) {
    const ObjectID rowID = row->objectID();
    auto& held = heldChecks_[rowID];
    // Counted as asked even when it cannot be: the next try waits longer.
    ++held.asked;
    auto user = signedInUser();
    auto album = row->album();
    auto node = album ? album->asBasicNode() : std::nullopt;
    const auto classified = classificationOf(*row);
    if (!user || !node || !classified.type) return;
    auto asset = std::make_shared<FileMediaAsset>(row->sourceFileURL(), *classified.type);
    const std::string fileName = lastPathComponent(asset->url().string());
    // Asked by the version that went when the row knows it (rule 5): the
    // copy that may cross is of that version, whatever the file holds now.
    std::shared_ptr<FileMD5Provider> digest = digests_->providerFor(asset);
    if (const auto went = row->changedSendMD5()) digest = std::make_shared<SentBytesDigest>(*went);
    auto check = DetectDuplicateFileOperation::make({asset->url().string(), fileName, digest, user->username()},
                                                    node->nodeID(), apiManager_.wrappedValue(),
                                                    manualUploadTag(rowID.key), RunnableConditions::defaultConditions());
    held.awaited = true;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    std::weak_ptr<DetectDuplicateFileOperation> weakCheck = check;
    check->setCompletionBlock([weak, weakCheck, rowID, fileName] {
        CheckReport report;
        report.fileName = fileName;
        if (auto operation = weakCheck.lock()) {
            report.result = operation->result();
            report.askedMD5 = operation->askedMD5();
        }
        mainQueue().async([weak, rowID, report] {
            if (auto self = weak.lock()) self->handleHeldCheck(rowID, report);
        });
    });
    logger().debug(LogSystem::uploadManager, "Asking whether the copy of held {} arrived.", fileName);
    networkManager_->addOperation(check);
}

void UploadManager::handleHeldCheck(const ObjectID& rowID, const CheckReport& report) {
    if (auto held = heldChecks_.find(rowID); held != heldChecks_.end()) held->second.awaited = false;
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    const bool stillHeld = row && !row->isDeleted() && row->resendNotBefore() && runs_.count(rowID) == 0 &&
                           nextHeldCheckOf(*row, currentClock().now());
    if (stillHeld && report.result && report.result->isSuccess()) {
        const auto& outcome = report.result->value();
        if (row->changedSendMD5()) {
            // Asked by the version that went: it is at the service, so no
            // copy is still crossing. The hold ends, and the row's own road
            // judges what it finds as rule 5 says: the image is its own
            // copy when the file is unchanged, else the file replaces it.
            if (outcome.isDuplicate) {
                logger().debug(LogSystem::uploadManager, "{}: the version that went is at the service.",
                               report.fileName);
                row->setChangedSendMD5(std::nullopt);
                row->setReplacesImageUri(outcome.duplicateImageUri);
                endHold(row);
                return;
            }
        } else {
            // Only the row's own copy ends the hold early (rules 3 and 4);
            // a copy of another file waits for the check after the hold.
            std::optional<std::string> own;
            if (const auto beside = row->imagesBesideChoice()) {
                own = ownCopyAmong(outcome.liveImageUris, *beside);
            } else if (outcome.isDuplicate &&
                       endOfCheck(true, row->inFlightSince().has_value()) == CheckEnd::uploaded) {
                own = outcome.duplicateImageUri;
            }
            if (own) {
                logger().debug(LogSystem::uploadManager, "{}: its own late copy is at the service.", report.fileName);
                heldChecks_.erase(rowID);
                endAsUploadedByItsOwnCopy(row, own);
            }
        }
    }
    armResendTimer();
}

std::optional<double> UploadManager::inFlightProgress(const ObjectID& row) const {
    auto found = inFlightProgress_.find(row);
    if (found == inFlightProgress_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tolvane
