#include "uploads/upload_manager.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>

#include "api/duplicates/detect_duplicate_file_operation.h"
#include "core/files/coordinated_file_provider.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "uploads/image_analysis_hand_off.h"
#include "uploads/late_copy_window.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_notifications.h"
#include "uploads/upload_operation_tag.h"

namespace tolvane {
namespace {

constexpr int maxRowsInFlight = 5;
constexpr const char* manualUploadPurposeIdentifier = "com.tolvane.Tolvane.Lumadesk.ManualUpload";

TNLogger& logger() { return TNLogger::shared(); }

std::string fileNameOf(const UploadEntity& row) {
    if (auto name = row.destinationFileName()) return *name;
    return lastPathComponent(row.sourceFileURL().string());
}

double nowSinceReferenceDate() {
    // Seconds since 2001-01-01 00:00:00 UTC, the unit of the row's dates.
    constexpr double referenceDateOffset = 978307200.0;
    return std::chrono::duration<double>(currentClock().now().time_since_epoch()).count() - referenceDateOffset;
}

UploadEntity::DuplicateUploadStrategy strategyOf(const UploadEntity& row) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    switch (row.rawDuplicateStrategy()) {
        case 1: return Strategy::replaceOriginal;
        case 2: return Strategy::allowDuplicate;
        default: return Strategy::unknown;
    }
}

}  // namespace

// What the duplicate check reported, read on its thread.
struct UploadManager::CheckReport {
    std::optional<DuplicateCheckResult> result;
    bool credentialRefused = false;  // the service answered 401
    std::string fileName;
};

// What the upload reported, read on its thread.
struct UploadManager::UploadReport {
    std::optional<ManualUploadOutcome> result;
};

std::string UploadDestinationWrapper::albumUri() const {
    if (const auto* album = std::get_if<ApiAlbum>(&value)) return album->album ? album->album->uri() : std::string();
    return std::get<Entity>(value).albumUri;
}

// ---------------------------------------------------------------------------
// Life cycle

std::shared_ptr<UploadManager> UploadManager::create(std::shared_ptr<UploadAnalytics> analytics,
                                                     Dependencies::Container& container) {
    requireMainThread("UploadManager::create");
    std::shared_ptr<UploadManager> manager(new UploadManager(std::move(analytics), container));
    manager->start();
    return manager;
}

UploadManager::UploadManager(std::shared_ptr<UploadAnalytics> analytics, Dependencies::Container& container)
    : analytics_(analytics ? std::move(analytics) : std::make_shared<NoUploadAnalytics>()),
      container_(container),
      dataManager_(Dependencies::Name(), container),
      networkManager_(Dependencies::Name(), container),
      mainQueueContext_(Dependencies::Name("mainContext"), container),
      uploadLimitsManager_(Dependencies::Name(), container),
      apiManager_(Dependencies::Name("apiNodeStore"), container),
      uploadMaker_(Dependencies::Name(), container) {
    // Nothing uploads until the schedule has looked at the user's pause.
    pause_ = UploadPause::userRequested();
}

void UploadManager::start() {
    std::weak_ptr<UploadManager> weak = weak_from_this();
    logoutObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            UploadNotification::userLoggedOut, nullptr, nullptr, [weak](const Notification&) {
                auto run = [weak] {
                    if (auto self = weak.lock()) self->handleLogout();
                };
                if (isMainThread()) run();
                else mainQueue().async(run);
            }));
    limitsObserver_ = ScopedObserver(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(kUploadLimitsChangedNotification, [weak](const Notification&) {
            mainQueue().async([weak] {
                if (auto self = weak.lock()) self->pumpQueue();
            });
        }));
    // The last run may have been killed while it sent some of these rows.
    holdRowsLeftInFlight();
    resetInProgressUploads();
    armResendTimer();
    logger().debug(LogSystem::uploadManager, "UploadManager initialized.");
}

UploadManager::~UploadManager() {
    resendTimer_.reset();
    logoutObserver_.reset();
    limitsObserver_.reset();
}

std::shared_ptr<TNManagedObjectContext> UploadManager::mainContext() const { return mainQueueContext_.wrappedValue(); }

// ---------------------------------------------------------------------------
// Pause

void UploadManager::setPause(std::optional<UploadPause> pause) {
    const bool wasPaused = pause_.has_value();
    pause_ = std::move(pause);
    if (!wasPaused && pause_) {
        cancelAllOperations();
        resetInProgressUploads();
    } else if (wasPaused && !pause_) {
        pumpQueue();
    }
}

// ---------------------------------------------------------------------------
// Queueing

void UploadManager::queueUploads(std::vector<FileMediaAssetRef> assets, UploadDestinationWrapper destination,
                                 QueueCompletion completion) {
    requireMainThread("UploadManager::queueUploads");
    // A user who queues files again acts anew: a later refusal of the
    // credential deserves its own notice.
    credentialRefusalReported_ = false;
    auto context = dataManager_->newPrivateContext();
    std::weak_ptr<UploadManager> weak = weak_from_this();
    // Only the block holds the context; it goes when the block is done.
    context->perform([weak, context, assets = std::move(assets), destination = std::move(destination),
                      completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        QueueUploadsOutcome outcome;
        self->createQueuedUploads(assets, destination, *context, outcome);
        if (outcome.kind == QueueUploadsOutcome::Kind::notSignedIn) {
            if (completion) mainQueue().async([completion, outcome] { completion(outcome); });
            return;
        }
        mainQueue().async([weak, destination, outcome, completion] {
            if (auto manager = weak.lock()) manager->didQueueUploads(destination, outcome, completion);
        });
    });
}

void UploadManager::createQueuedUploads(const std::vector<FileMediaAssetRef>& assets,
                                        const UploadDestinationWrapper& destination, TNManagedObjectContext& context,
                                        QueueUploadsOutcome& outcome) {
    if (!UserEntity::current(context)) {
        logger().error(LogSystem::uploadManager, "User is not logged in, skipping upload.");
        outcome.kind = QueueUploadsOutcome::Kind::notSignedIn;
        return;
    }
    const std::string albumUri = destination.albumUri();
    const auto* apiAlbum = std::get_if<UploadDestinationWrapper::ApiAlbum>(&destination.value);
    for (const auto& asset : assets) {
        if (!asset) continue;
        auto row = UploadEntity::findOrCreate(asset->url(), albumUri, context);
        if (!row) {
            logger().error(LogSystem::uploadManager, "Couldn't create upload entity.");
            ++outcome.rowsFailed;
            continue;
        }
        if (apiAlbum && apiAlbum->album) {
            if (auto album = row->album()) album->update(*apiAlbum->album, std::nullopt);
        }
        // A row that is still waiting or running keeps its state: resetting
        // it would let a later pump start the file a second time while the
        // first run still writes into the row.
        if (!row->isInserted() && isActiveCode(row->rawStatus())) {
            logger().debug(LogSystem::uploadManager, "'{}' is already queued or uploading to '{}'.",
                           asset->url().string(), albumUri);
            ++outcome.rowsSkipped;
            continue;
        }
        row->setDestinationFileName(lastPathComponent(asset->url().string()));
        row->setRawStatus(UploadCode::queued);
        ++outcome.rowsQueued;
        logger().debug(LogSystem::uploadManager, "'{}' queued for upload to '{}'.", asset->url().string(), albumUri);
    }
    try {
        if (context.hasChanges()) context.save();
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't save the queued uploads: {}", error.what());
        context.rollback();
        outcome.kind = QueueUploadsOutcome::Kind::saveFailed;
        outcome.error = error.what();
        outcome.rowsQueued = 0;
    }
}

void UploadManager::didQueueUploads(const UploadDestinationWrapper& destination, const QueueUploadsOutcome& outcome,
                                    const QueueCompletion& completion) {
    // Announce only rows that were stored.
    if (outcome.kind == QueueUploadsOutcome::Kind::stored) {
        auto album = albumEntity(destination);
        UserInfo info;
        if (album) info[UploadNotificationKey::albums] = std::vector<std::shared_ptr<UploadAlbumEntity>>{album};
        NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, this, std::move(info));
    }
    if (completion) completion(outcome);
    pumpQueue();
}

std::shared_ptr<UploadAlbumEntity> UploadManager::albumEntity(const UploadDestinationWrapper& destination) {
    requireMainThread("UploadManager::albumEntity");
    auto context = mainContext();
    try {
        if (const auto* entity = std::get_if<UploadDestinationWrapper::Entity>(&destination.value)) {
            return context->existing<UploadAlbumEntity>(entity->uploadAlbumEntityID);
        }
        return URIEntity::fetchOrCreate<UploadAlbumEntity>(destination.albumUri(), false, *context);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The pump

std::optional<std::string> UploadManager::loggedInUsername() {
    if (!cachedLoggedInUsername_) {
        if (auto user = UserEntity::current(*mainContext())) {
            if (!user->username().empty()) cachedLoggedInUsername_ = user->username();
        }
    }
    return cachedLoggedInUsername_;
}

std::optional<FileType> UploadManager::fileTypeOf(const UploadEntity& row) { return classificationOf(row).type; }

UploadLimitsManager::Classification UploadManager::classificationOf(const UploadEntity& row) {
    auto username = loggedInUsername();
    if (!username) return {};
    return uploadLimitsManager_->classify(row.sourceFileURL(), username);
}

std::size_t UploadManager::countRows(std::initializer_list<std::int16_t> codes, const UploadAlbumEntity* album) {
    auto context = mainContext();
    std::size_t count = 0;
    for (auto code : codes) {
        FetchRequest request(UploadEntity::entityDescription());
        request.where(UploadEntity::Attribute::rawStatus, StoredValue(std::int64_t{code}));
        if (album) request.whereRelated(UploadEntity::Attribute::album, album->objectID());
        count += context->count(request);
    }
    return count;
}

std::vector<std::shared_ptr<UploadEntity>> UploadManager::rowsWithStatus(std::initializer_list<std::int16_t> codes,
                                                                          std::size_t limitPerCode, bool sendableOnly) {
    auto context = mainContext();
    std::vector<std::shared_ptr<UploadEntity>> rows;
    for (auto code : codes) {
        FetchRequest request(UploadEntity::entityDescription());
        request.where(UploadEntity::Attribute::rawStatus, StoredValue(std::int64_t{code}));
        if (sendableOnly) request.whereNil(UploadEntity::Attribute::resendNotBefore);
        if (limitPerCode) request.sortedBy(UploadEntity::Attribute::dateStarted, false).limitedTo(limitPerCode);
        auto found = context->fetch<UploadEntity>(request);
        rows.insert(rows.end(), found.begin(), found.end());
    }
    return rows;
}

void UploadManager::pumpQueue() {
    requireMainThread("UploadManager::pumpQueue");
    auto context = mainContext();
    auto user = UserEntity::current(*context);
    if (!user) {
        logger().error(LogSystem::uploadManager, "User is not logged in, skipping upload.");
        return;
    }
    if (pause_) {
        logger().debug(LogSystem::uploadManager, "Manual uploads are paused, waiting to queue network operations.");
        return;
    }
    // Rows that cannot start fail at once and leave their places to the
    // next rows in line; each pass turns at least one row away from the
    // queue, so the loop ends. Rows held for the account's limits stay
    // queued and are passed over (they count once, so the loop still ends).
    std::unordered_set<ObjectID, ObjectIDHash> heldForLimits;
    for (;;) {
        std::size_t inFlight = 0;
        try {
            inFlight = countRows({UploadCode::uploading, UploadCode::preparing});
        } catch (const std::exception&) {
            logger().error(LogSystem::uploadManager, "Error fetching upload queue batch size, aborting.");
            return;
        }
        const int freePlaces = maxRowsInFlight - static_cast<int>(std::min<std::size_t>(inFlight, maxRowsInFlight));
        if (freePlaces <= 0) {
            logger().debug(LogSystem::uploadManager, "Already uploading a full batch, will try again later.");
            return;
        }
        const std::size_t wanted = static_cast<std::size_t>(freePlaces) + heldForLimits.size();
        std::vector<std::shared_ptr<UploadEntity>> rows;
        try {
            rows = rowsWithStatus({0, 10, 12}, wanted, true);
        } catch (const std::exception&) {
            return;
        }
        // The most recently created rows first, across the three codes.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a->dateStarted() > b->dateStarted(); });
        if (rows.size() > wanted) rows.resize(wanted);
        logger().debug(LogSystem::uploadManager, "Fetched {} queued upload entities.", rows.size());
        if (rows.empty()) return;

        std::vector<std::shared_ptr<UploadEntity>> failed;
        std::vector<std::shared_ptr<Operation>> toSchedule;
        bool heldMore = false;
        int starting = 0;
        for (const auto& row : rows) {
            if (heldForLimits.count(row->objectID()) > 0) continue;
            if (starting == freePlaces) break;
            if (!loggedInUsername()) {
                // Without the account's name nothing can be classified; the
                // rows stay queued for a pump after sign-in.
                logger().error(LogSystem::uploadManager, "Failed to create data for upload {}.", fileNameOf(*row));
                break;
            }
            const auto classified = classificationOf(*row);
            // A kind the defaults do not know may be the account's: the row
            // waits for the first limits answer, which pumps again.
            if (!classified.type && !classified.settled) {
                heldMore = heldForLimits.insert(row->objectID()).second || heldMore;
                continue;
            }
            const auto& type = classified.type;
            auto album = row->album();
            auto node = album ? album->asBasicNode() : std::nullopt;
            if (!type || !node) {
                // A row that cannot start would be fetched first by every
                // later pump and keep older rows from ever starting.
                logger().error(LogSystem::uploadManager, "Failed to create data for upload {}.", fileNameOf(*row));
                failStart(*row, localized(!type ? "upload_security_scope_error" : "upload_system_error"));
                failed.push_back(row);
                continue;
            }
            auto asset = std::make_shared<FileMediaAsset>(row->sourceFileURL(), *type);
            if (startUpload(row, *user, asset, *node, toSchedule)) ++starting;
            else failed.push_back(row);
        }
        // Nothing is sent before the rows read as started: a run killed from
        // here on leaves them in flight, and the next run holds them back.
        saveMainContext("started uploads");
        if (!toSchedule.empty()) networkManager_->addOperations(toSchedule);
        prefetchNextDigests();
        for (const auto& row : failed) postRowNotification(UploadNotification::uploadCompleted, row);
        if (failed.empty() && !heldMore) return;
    }
}

void UploadManager::failStart(UploadEntity& row, const std::string& message) {
    row.setRawStatus(UploadCode::error);
    row.setErrorMessage(message);
    row.setRawDateFinished(nowSinceReferenceDate());
}

bool UploadManager::saveMainContext(const char* what) {
    auto context = mainContext();
    if (!context->hasChanges()) return true;
    try {
        context->save();
        return true;
    } catch (const std::exception& error) {
        logger().error(LogSystem::uploadManager, "Couldn't save {}: {}", what, error.what());
        reportSaveFailure(error.what());
        return false;
    }
}

void UploadManager::reportSaveFailure(const std::string& error) {
    // A full disk or a damaged store: whoever shows the uploads must say
    // so, not report rows as done that the store does not keep.
    NotificationCenter::defaultCenter().post(UploadNotification::uploadStoreNotSaved, this,
                                             UserInfo{{UploadNotificationKey::error, error}});
}

void UploadManager::postRowNotification(const char* name, const std::shared_ptr<UploadEntity>& row) {
    NotificationCenter::defaultCenter().post(name, this, UserInfo{{UploadNotificationKey::upload, row}});
}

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
    // A transfer under way may have put the file on its way to the service.
    if (run.upload && run.upload->operation()->isExecuting()) holdForLateCopy(row);
    if (!cancelOperations) return;
    // Cancelling through the scheduler also finishes an operation that is
    // still waiting for its conditions.
    if (run.check) networkManager_->cancelOperation(run.check);
    if (run.upload) networkManager_->cancelOperation(run.upload->operation());
}

bool UploadManager::startUpload(const std::shared_ptr<UploadEntity>& row, const UserEntity& user,
                                const FileMediaAssetRef& asset, const Node& destination,
                                std::vector<std::shared_ptr<Operation>>& toSchedule) {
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
    if (strategy == UploadEntity::DuplicateUploadStrategy::replaceOriginal) {
        auto existing = row->duplicateImageUri();
        if (!existing || existing->empty()) {
            failStart(*row, localized("Duplicate media URI not found."));
            return false;
        }
        target = ManualUploadTarget::image(*existing);
    }

    auto check = DetectDuplicateFileOperation::make(
        {asset->url().string(), fileName, digests_->providerFor(asset), user.username()}, destination.nodeID(),
        apiManager_.wrappedValue(), tag, conditions);
    // The upload reads the user's file in place (or the private copy the
    // file providers make); the file itself is never moved or changed.
    auto fileSource = std::make_shared<CoordinatedFileProvider>(asset->url(), manualUploadPurposeIdentifier, true);
    auto upload = uploadMaker_->make(fileSource, target, fileName, tag, conditions);
    auto uploadOperation = upload->operation();
    uploadOperation->addDependency(check);

    const std::uint64_t runNumber = nextRunNumber_++;
    Run run{runNumber, false, check, upload};
    auto forgotten = run.forgotten;
    runs_[rowID] = std::move(run);

    std::weak_ptr<UploadManager> weak = weak_from_this();
    std::weak_ptr<DetectDuplicateFileOperation> weakCheck = check;
    std::weak_ptr<ManualUploadOperation> weakUpload = upload;

    check->setBeforeStartingMainBlock([weak, rowID, runNumber] {
        mainQueue().async([weak, rowID, runNumber] {
            if (auto self = weak.lock()) self->markUploadStarted(rowID, runNumber);
        });
    });
    auto readCheck = [fileName](const std::shared_ptr<DetectDuplicateFileOperation>& operation) {
        CheckReport report;
        report.fileName = fileName;
        if (!operation) return report;
        report.result = operation->result();
        if (auto request = operation->request()) {
            if (auto response = request->response()) {
                if (response->httpResponse() && response->httpResponse()->statusCode == 401) {
                    report.credentialRefused = true;
                }
            }
        }
        return report;
    };
    check->setCompletionBlock([weak, weakCheck, rowID, runNumber, readCheck] {
        CheckReport report = readCheck(weakCheck.lock());
        mainQueue().async([weak, rowID, runNumber, report] {
            if (auto self = weak.lock()) self->handleDuplicateCheckFinished(rowID, runNumber, report);
        });
    });
    uploadOperation->setShouldStartMainBlock([weakCheck, strategy, forgotten] {
        if (forgotten->load()) {
            logger().debug(LogSystem::uploadManager, "Skipping upload: cancelled, reset or cleared.");
            return false;
        }
        auto operation = weakCheck.lock();
        auto result = operation ? operation->result() : std::nullopt;
        using Strategy = UploadEntity::DuplicateUploadStrategy;
        if (!result || result->isFailure()) {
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
    upload->setProgressHandler([weak, rowID, runNumber](double progress) {
        mainQueue().async([weak, rowID, runNumber, progress] {
            if (auto self = weak.lock()) self->handleUploadProgress(rowID, runNumber, progress);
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

    toSchedule.push_back(check);
    toSchedule.push_back(uploadOperation);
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
    saveMainContext("the started upload");
    postRowNotification(UploadNotification::uploadStarted, row);
}

void UploadManager::handleDuplicateCheckFinished(const ObjectID& rowID, std::uint64_t run, const CheckReport& report) {
    if (!report.result) {
        logger().debug(LogSystem::uploadManager, "Duplicates operation did not finish, possibly cancelled.");
        return;
    }
    if (!isCurrentRun(rowID, run)) return;
    auto& current = runs_[rowID];
    if (current.checkHandled) return;
    current.checkHandled = true;
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (!row) return;
    applyDuplicateCheck(row, report);
}

void UploadManager::applyDuplicateCheck(const std::shared_ptr<UploadEntity>& row, const CheckReport& report) {
    // Results land only on rows that are uploading; a row still preparing
    // had its start hook run first (the hook precedes the check's work).
    if (row->rawStatus() != UploadCode::uploading) return;
    const DuplicateCheckResult& result = *report.result;
    if (result.isFailure()) {
        const auto& failure = result.error();
        const std::string description = describe(failure);
        logger().error(LogSystem::uploadManager, "Duplicate check failed for {} with error: {}.", report.fileName,
                       description);
        const auto* own = std::get_if<DetectDuplicateFileOperationError>(&failure);
        const bool unreadable = own && own->kind == DetectDuplicateFileOperationError::Kind::missingMD5;
        row->setRawStatus(UploadCode::error);
        row->setErrorMessage(unreadable ? unreadableFileDescription(own->underlyingError) : description);
        saveMainContext("the failed duplicate check");
        postRowNotification(UploadNotification::uploadCompleted, row);
        analytics_->track(AppEvents::uploadError(description));
        if (report.credentialRefused) reportCredentialRefusal();
        return;
    }
    logger().debug(LogSystem::uploadManager, "Finished detect duplicates operation.");
    const auto& outcome = result.value();
    if (!outcome.isDuplicate) return;
    if (strategyOf(*row) == UploadEntity::DuplicateUploadStrategy::unknown) row->setRawStatus(UploadCode::duplicate);
    row->setDuplicateImageUri(outcome.duplicateImageUri);
    saveMainContext("the duplicate");
    postRowNotification(UploadNotification::uploadCompleted, row);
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

void UploadManager::handleUploadFinished(const ObjectID& rowID, std::uint64_t run, const CheckReport& check,
                                         const UploadReport& report) {
    if (!isCurrentRun(rowID, run)) {
        // The row was cancelled, reset or cleared: its operations' reports
        // are not its state any more. Its place in flight is free, though.
        pumpQueue();
        return;
    }
    const bool checkHandled = runs_[rowID].checkHandled;
    runs_.erase(rowID);
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (!row) {
        inFlightProgress_.erase(rowID);
        pumpQueue();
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
            if (report.result->error().credentialRefused) reportCredentialRefusal();
        } else {
            const auto& response = report.result->value();
            row->setRawStatus(UploadCode::success);
            row->setAlbumImageUri(response.albumImageUri);
            logger().debug(LogSystem::uploadManager, "Uploaded {}.", fileName);
            credentialRefusalReported_ = false;
            if (auto type = fileTypeOf(*row)) {
                analytics_->track(AppEvents::uploadComplete(*type, false));
                if (response.imageUri && (*type == FileType::image || *type == FileType::raw)) {
                    requestMachineLearning(std::make_shared<FileMediaAsset>(row->sourceFileURL(), *type),
                                           row->uniqueIdentifier(), *response.imageUri);
                }
            }
        }
    }
    row->setRawDateFinished(nowSinceReferenceDate());
    if (mainContext()->hasChanges()) {
        try {
            mainContext()->save();
        } catch (const std::exception& error) {
            logger().error(LogSystem::uploadManager, "Couldn't save the finished upload {}: {}", fileName,
                           error.what());
            reportSaveFailure(error.what());
        }
    }
    inFlightProgress_.erase(rowID);
    postRowNotification(UploadNotification::uploadCompleted, row);
    pumpQueue();
}

void UploadManager::requestMachineLearning(const FileMediaAssetRef& asset, const std::string& identifier,
                                           const std::string& imageUri) {
    // By path: the analysis reads the file when it starts.
    handOffForImageAnalysis(container_, ImageAnalysisRequest{identifier, imageUri, asset->url()});
}

void UploadManager::reportCredentialRefusal() {
    // One notice per burst of refusals: the files that were already on their
    // way are refused one after another, but one sign-out is enough.
    if (credentialRefusalReported_) return;
    credentialRefusalReported_ = true;
    NotificationCenter::defaultCenter().post(UploadNotification::uploadingAuthError, this);
}

// ---------------------------------------------------------------------------
// Late copies of abandoned transfers

void UploadManager::holdForLateCopy(const std::shared_ptr<UploadEntity>& row) {
    std::error_code error;
    const auto size = std::filesystem::file_size(row->sourceFileURL(), error);
    const auto window = lateCopyWindow(error ? std::nullopt : std::optional<std::uint64_t>(size));
    const WallTime until = currentClock().now() + window;
    // A hold set earlier for longer stays.
    if (auto earlier = row->resendNotBefore(); earlier && *earlier >= until) return;
    row->setResendNotBefore(until);
    logger().debug(LogSystem::uploadManager, "Holding {} back for {} s: an abandoned copy may still arrive.",
                   fileNameOf(*row), window.count());
}

void UploadManager::holdForLateCopy(const ObjectID& rowID) {
    std::shared_ptr<UploadEntity> row;
    try {
        row = mainContext()->existing<UploadEntity>(rowID);
    } catch (const std::exception&) {
    }
    if (row) holdForLateCopy(row);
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
    for (const auto& row : rows) holdForLateCopy(row);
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
    if (rows.empty()) return;
    const WallTime now = currentClock().now();
    // A stored moment further off than any window (a clock set back, a
    // damaged store) waits no longer than the longest window from now.
    WallTime next = now + longestLateCopyWindow();
    for (const auto& row : rows) next = std::min(next, row->resendNotBefore().value_or(now));
    const auto delay = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(0), next - now);
    std::weak_ptr<UploadManager> weak = weak_from_this();
    resendTimer_ = Timer::once(mainQueue(), delay, [weak] {
        if (auto self = weak.lock()) self->releaseHeldRows();
    });
}

void UploadManager::releaseHeldRows() {
    const WallTime now = currentClock().now();
    const WallTime latest = now + longestLateCopyWindow();
    bool released = false;
    for (const auto& row : heldRows()) {
        const auto until = row->resendNotBefore();
        if (!until || *until <= now) {
            row->setResendNotBefore(std::nullopt);
            logger().debug(LogSystem::uploadManager, "{} can be sent again.", fileNameOf(*row));
            released = true;
        } else if (*until > latest) {
            row->setResendNotBefore(latest);
        }
    }
    saveMainContext("the released uploads");
    armResendTimer();
    if (released) pumpQueue();
}

std::optional<double> UploadManager::inFlightProgress(const ObjectID& row) const {
    auto found = inFlightProgress_.find(row);
    if (found == inFlightProgress_.end()) return std::nullopt;
    return found->second;
}

// ---------------------------------------------------------------------------
// User actions

void UploadManager::postQueuedAgain(const std::shared_ptr<UploadEntity>& row) {
    auto type = fileTypeOf(*row);
    if (!type) return;
    auto asset = std::make_shared<FileMediaAsset>(row->sourceFileURL(), *type);
    UserInfo info{{UploadNotificationKey::asset, asset}};
    if (auto album = row->album()) info[UploadNotificationKey::albums] = std::vector<std::shared_ptr<UploadAlbumEntity>>{album};
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, this, std::move(info));
}

bool UploadManager::resolveDuplicates(const std::vector<std::shared_ptr<UploadEntity>>& rows,
                                      UploadEntity::DuplicateUploadStrategy strategy) {
    requireMainThread("UploadManager::resolveDuplicates");
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    bool allSaved = true;
    if (strategy != Strategy::unknown) {
        for (const auto& row : rows) {
            if (!row || row->rawStatus() != UploadCode::duplicate) continue;
            row->setRawDuplicateStrategy(static_cast<std::int16_t>(strategy));
            row->setRawStatus(UploadCode::queued);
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
    analytics_->signal("Upload.ResolveDuplicates", {{"Count", std::to_string(rows.size())}, {"Strategy", strategyText}});
    pumpQueue();
    return allSaved;
}

void UploadManager::resolveAllDuplicates(const std::vector<std::shared_ptr<UploadAlbumEntity>>& albums,
                                         UploadEntity::DuplicateUploadStrategy strategy) {
    for (const auto& album : albums) {
        if (!album) continue;
        resolveDuplicates(album->uploads(), strategy);
    }
}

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
        forgetRun(row->objectID(), true);
        const OperationInfo tag = manualUploadTag(row->objectID().key);
        networkManager_->cancelOperationsWithIdentifier(DetectDuplicateFileOperation::kIdentifier, tag);
        networkManager_->cancelOperationsWithIdentifier(fileUploadOperationIdentifier, tag);
        row->setRawStatus(UploadCode::canceled);
        row->setRawDateFinished(0);
        row->setErrorMessage(std::nullopt);
    }
    const bool saved = saveMainContext("the cancelled uploads");
    armResendTimer();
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

void UploadManager::cancelAllOperations() {
    logger().debug(LogSystem::uploadManager, "Cancelling all manual upload operations in progress.");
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
    if (!context->hasChanges()) return true;
    const bool saved = saveMainContext("the cleared uploads");
    NotificationCenter::defaultCenter().post(UploadNotification::uploadsCleared, this,
                                             UserInfo{{UploadNotificationKey::albums, albums}});
    analytics_->track(AppEvents::clearCompletedUploads(place));
    return saved;
}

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

void UploadManager::handleLogout() {
    requireMainThread("UploadManager::handleLogout");
    logger().debug(LogSystem::app, "UploadManager handling user logout.");
    cancelAllOperations();
    cachedLoggedInUsername_.reset();
    credentialRefusalReported_ = false;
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

// ---------------------------------------------------------------------------
// Queries

UploadWorkState UploadManager::workStateForAlbum(const UploadAlbumEntity& album) {
    const auto uploads = album.uploads();
    int completed = 0;
    bool active = false;
    try {
        completed = static_cast<int>(countRows({UploadCode::success}, &album));
    } catch (const std::exception&) {
    }
    try {
        active = countRows({0, 11, 1, 2, 3, 8, 10, 12, 9}, &album) > 0;
    } catch (const std::exception&) {
    }
    const int total = static_cast<int>(uploads.size());
    if (pause_) return UploadWorkState::paused(*pause_, completed, total);
    return active ? UploadWorkState::uploading(completed, total) : UploadWorkState::idle(completed, total);
}

void UploadManager::accumulateFolderWorkState(const Folder& folder, int& completed, int& total, bool& active) {
    for (const auto& album : folder.galleries()) {
        const auto state = workStateForAlbum(*album);
        completed += state.completed;
        total += state.total;
        if (state.kind == UploadWorkState::Kind::uploading) active = true;
    }
    for (const auto& child : folder.folders()) accumulateFolderWorkState(*child, completed, total, active);
}

UploadWorkState UploadManager::workStateForFolder(const Folder& folder) {
    int completed = 0;
    int total = 0;
    bool active = false;
    accumulateFolderWorkState(folder, completed, total, active);
    if (total == 0) return UploadWorkState::idle(0, 0);
    if (pause_) return UploadWorkState::paused(*pause_, completed, total);
    return active ? UploadWorkState::uploading(completed, total) : UploadWorkState::idle(completed, total);
}

bool UploadManager::hasActiveUploads() {
    requireMainThread("UploadManager::hasActiveUploads");
    try {
        return countRows({0, 11, 1, 2, 3, 8, 10, 12, 9}) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

int UploadManager::failedUploadCount() {
    requireMainThread("UploadManager::failedUploadCount");
    try {
        return static_cast<int>(countRows({UploadCode::error, UploadCode::canceled}));
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<std::shared_ptr<UploadAlbumEntity>> UploadManager::destinationAlbums() {
    requireMainThread("UploadManager::destinationAlbums");
    std::vector<std::shared_ptr<UploadAlbumEntity>> albums;
    try {
        for (auto& album : mainContext()->fetch<UploadAlbumEntity>(FetchRequest(UploadAlbumEntity::entityDescription()))) {
            if (!album->uploads().empty()) albums.push_back(std::move(album));
        }
    } catch (const std::exception&) {
        logger().error(LogSystem::network, "failed to fetch destination albums");
        return {};
    }
    return albums;
}

UploadStatus UploadManager::displayStatus(const UploadEntity& row) {
    requireMainThread("UploadManager::displayStatus");
    if (pause_ && isActiveCode(row.rawStatus())) return UploadStatus{UploadStatus::Kind::paused};
    std::optional<double> progress =
        row.rawStatus() == UploadCode::success ? std::optional<double>(1.0) : inFlightProgress(row.objectID());
    return UploadStatus::make(row.rawStatus(), progress.value_or(0.0), row.errorMessage());
}

}  // namespace tolvane
