#include "analysis/machine_learning_manager.h"

#include <limits>
#include <unordered_map>

#include "analysis/store_metadata_request.h"
#include "analysis/system_version.h"
#include "api/tq_api_stored_token.h"
#include "core/logging/log_system.h"
#include "platform/quiet_memory_return.h"
#include "store/entities/machine_learning_entity.h"

namespace tolvane {

namespace {

const LoggingSystem& category() { return LogSystem::machineLearning; }

const std::vector<RecognitionType>& allRecognitionTypes() {
    static const std::vector<RecognitionType> types{RecognitionType::facialRecognition,
                                                    RecognitionType::objectRecognition,
                                                    RecognitionType::textRecognition,
                                                    RecognitionType::reverseGeoLocation};
    return types;
}

std::int16_t raisedByOne(std::int16_t count) {
    return count == std::numeric_limits<std::int16_t>::max() ? count : static_cast<std::int16_t>(count + 1);
}

void saveQuietly(TNManagedObjectContext& context) {
    if (!context.hasChanges()) return;
    try {
        context.save();
    } catch (const std::exception& error) {
        TNLogger::shared().error(category(), "Could not save the analysis record: {}", error.what());
    }
}

std::string describe(const std::error_code& error) { return error.message(); }

}  // namespace

std::shared_ptr<MachineLearningManager> MachineLearningManager::create(Options options,
                                                                       Dependencies::Container& container) {
    std::shared_ptr<MachineLearningManager> manager(new MachineLearningManager(std::move(options), container));
    manager->refreshFeatureFlag();
    return manager;
}

MachineLearningManager::MachineLearningManager(Options options, Dependencies::Container& container)
    : options_(std::move(options)),
      container_(container),
      networkManager_(container.resolveDependency<NetworkManager>()),
      apiManager_(container.resolveDependency<TQAPIManagerProtocol>("apiNodeStore")),
      machineLearningContext_(container.resolveDependency<DataManager>()->newPrivateContext()),
      operationQueue_(std::make_unique<OperationQueue>("MachineLearningManager operation queue", kAnalysisQueueWidth)),
      intake_(std::make_unique<SerialExecutor>("MachineLearningManager intake")) {}

MachineLearningManager::~MachineLearningManager() {
    // A quit forgets the hand-offs still waiting, as the queue forgets its
    // operations: only analyses already under way may still end.
    {
        std::lock_guard lock(waitingMutex_);
        waiting_.clear();
    }
    intake_.reset();  // lets a started intake task finish
    operationQueue_->cancelAllOperations();
    std::vector<AcceptedEntry> pending;
    {
        std::lock_guard lock(acceptedMutex_);
        pending.swap(accepted_);
    }
    if (!pending.empty()) writeAccepted(std::move(pending));
    machineLearningContext_->performAndWait([] {});  // records queued by recordEntry are written
}

void MachineLearningManager::afterIntake(std::function<void()> work) { intake_->async(std::move(work)); }

bool MachineLearningManager::knownOff() const {
    if (flagReading_.load(std::memory_order_acquire) != 2) return false;
    const auto readAt = MonoTime(std::chrono::nanoseconds(flagReadAt_.load(std::memory_order_relaxed)));
    return clock().monotonicNow() - readAt < kFlagReadLifetime;
}

bool MachineLearningManager::wantsImages() const { return !knownOff(); }

void MachineLearningManager::runMachineLearning(ImageAnalysisRequest request) {
    if (request.identifier.empty() || request.imageURI.empty() || request.file.empty()) return;
    if (!options_.engines.analyzer) {
        TNLogger::shared().debug(category(), "Failed to load Vision ML model");
        return;
    }
    if (knownOff()) {
        // Switched off a moment ago: nothing is kept, queued or read for it.
        turnedAway_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    {
        std::lock_guard lock(waitingMutex_);
        lastHandOff_ = clock().monotonicNow();
        if (!waiting_.push(request)) {
            TNLogger::shared().error(category(), "Image analysis request too long, or too many waiting; {} is not analysed.",
                                     request.imageURI.substr(0, 256));
            return;
        }
    }
    admitWaiting();
}

void MachineLearningManager::admitWaiting() {
    std::weak_ptr<MachineLearningManager> weak = weak_from_this();
    std::optional<MonoTime> quietAt;
    {
        // Handed to the intake under the lock, so hand-offs from several
        // threads keep the list's order.
        std::lock_guard lock(waitingMutex_);
        const auto quiet = options_.quietBeforeAnalysis;
        if (quiet.count() > 0 && !waiting_.empty() && clock().monotonicNow() - lastHandOff_ < quiet) {
            // Uploads are still handing photos over: asked again once they
            // have been quiet (a later hand-off moves that time on).
            if (quietAlarmSet_) return;
            quietAlarmSet_ = true;
            quietAt = lastHandOff_ + quiet;
        } else {
            admitWhileFree(weak);
        }
    }
    if (!quietAt) return;
    clock().callAt(*quietAt, [weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->waitingMutex_);
            self->quietAlarmSet_ = false;
        }
        self->admitWaiting();
    });
}

void MachineLearningManager::admitWhileFree(const std::weak_ptr<MachineLearningManager>& weak) {
    while (admitted_ < kAdmittedAnalyses) {
        auto request = waiting_.pop();
        if (!request) break;
        ++admitted_;
        intake_->async([weak, request = std::move(*request)] {
            if (auto self = weak.lock()) self->queueAnalysis(request);
        });
    }
}

void MachineLearningManager::analysisEnded() {
    bool drained = false;
    {
        std::lock_guard lock(waitingMutex_);
        if (admitted_ > 0) --admitted_;
        drained = admitted_ == 0 && waiting_.empty();
    }
    if (drained) {
        // The end of a burst of analyses (the end of a drain's): what their
        // threads freed goes back now, not a quiet time later.
        returnFreedMemoryOnceDrained();
        return;
    }
    admitWaiting();
}

std::size_t MachineLearningManager::queuedAnalysisCount() const {
    std::lock_guard lock(waitingMutex_);
    return admitted_ + waiting_.size();
}

std::size_t MachineLearningManager::waitingAnalysisCount() const {
    std::lock_guard lock(waitingMutex_);
    return waiting_.size();
}

std::size_t MachineLearningManager::waitingAnalysisBytes() const {
    std::lock_guard lock(waitingMutex_);
    return waiting_.bytesHeld();
}

bool MachineLearningManager::isEnabled(bool afresh) {
    const MonoTime now = clock().monotonicNow();
    const int last = flagReading_.load(std::memory_order_acquire);
    const auto readAt = MonoTime(std::chrono::nanoseconds(flagReadAt_.load(std::memory_order_relaxed)));
    if (!afresh && last != 0 && now - readAt < kFlagReadLifetime) return last == 1;
    bool enabled = false;
    if (container_.contains<FeatureFlagsProvider>()) {
        try {
            auto flags = container_.resolveDependency<FeatureFlagsProvider>();
            enabled = flags->value<bool>(FeatureFlagKey::macMachineLearningEnabled).value_or(false);
        } catch (const std::exception&) {
            TNLogger::shared().error(category(), "Error fetching FF");
        }
    }
    flagReadAt_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                      std::memory_order_relaxed);
    flagReading_.store(enabled ? 1 : 2, std::memory_order_release);
    return enabled;
}

void MachineLearningManager::queueAnalysis(const ImageAnalysisRequest& request) {
    // A new upload of the file: its earlier failures no longer count.
    resetFailureCount(request.identifier);
    if (!isEnabled()) {
        TNLogger::shared().debug(category(), "Image analysis is switched off; {} is not analysed.", request.imageURI);
        analysisEnded();
        return;
    }
    auto analysis = MLOperation::make(AnalysedFile::capture(request.file), allRecognitionTypes(), options_.engines);
    // The queue runs analyses only: its threads yield to the uploads and the
    // window (its engines' threads and its picture worker are lower still).
    analysis->lowerItsThread();
    std::weak_ptr<MachineLearningManager> weak = weak_from_this();
    analysis->setCompletionBlock([weak] {
        // What the analysis freed (its picture, the text engine's page, the
        // network's buffers) stays in its threads' arenas until a trim; a
        // drain hands over photos faster than they are analysed, so the
        // analyses never pause for a quiet time: the process's return comes
        // at its longest wait instead. Reported before the place is given
        // up, so the return owed is there when the queue is seen empty.
        returnFreedMemoryOnceQuiet();
        if (auto self = weak.lock()) self->analysisEnded();
    });
    auto upload = MLMetadataUploadOperation::make(analysis, request.imageURI, request.identifier, shared_from_this(),
                                                  MLMetadataUploadOperation::defaultConditions(),
                                                  OperationInfo{std::string(kOperationInfo)});
    operationQueue_->addOperation(analysis);
    queueUpload(upload);
}

void MachineLearningManager::queueUpload(const std::shared_ptr<MLMetadataUploadOperation>& operation) {
    std::weak_ptr<MachineLearningManager> weakSelf = weak_from_this();
    std::weak_ptr<MLMetadataUploadOperation> weakOperation = operation;
    operation->setCompletionBlock([weakSelf, weakOperation] {
        auto self = weakSelf.lock();
        auto finished = weakOperation.lock();
        if (!self || !finished) return;
        self->intake_->async([weakSelf, finished] {
            if (auto manager = weakSelf.lock()) manager->uploadOperationFinished(finished);
        });
    });
    networkManager_->addOperation(operation);
}

void MachineLearningManager::resetFailureCount(const std::string& identifier) {
    auto& context = *machineLearningContext_;
    context.performAndWait([&] {
        auto record = MachineLearningEntity::fetch(identifier, context);
        if (!record || record->errorCount() == 0) return;
        record->setErrorCount(0);
        saveQuietly(context);
    });
}

void MachineLearningManager::uploadOperationFinished(const std::shared_ptr<MLMetadataUploadOperation>& operation) {
    const auto outcome = operation->result();
    if (!outcome) {
        TNLogger::shared().debug(category(), "MLDataUpload operation did not finish, possibly cancelled.");
        return;
    }
    if (outcome->isSuccess()) {
        TNLogger::shared().debug(category(), "Finished MLDataUpload operation.");
        return;
    }
    const std::string& imageURI = operation->imageURI();
    TNLogger::shared().error(category(), "MLDataUpload for {} failed with error: {}.", imageURI,
                             describe(outcome->error()));
    auto& context = *machineLearningContext_;
    const auto count = context.performAndWait([&]() -> std::optional<std::int16_t> {
        auto record = MachineLearningEntity::fetchOrCreate(operation->assetIdentifier(), context);
        if (!record) return std::nullopt;
        record->setErrorCount(raisedByOne(record->errorCount()));
        saveQuietly(context);
        return record->errorCount();
    });
    if (!count) return;
    if (*count >= kRetryLimit) {
        TNLogger::shared().error(category(), "MLMetadataUploadOperation for {} has failed {} times, will not try again.",
                                 imageURI, *count);
        return;
    }
    auto data = operation->uploadData();
    if (!data) return;  // the analysis itself failed: nothing to send again
    if (!isEnabled()) {
        TNLogger::shared().debug(category(), "Image analysis is switched off; {} is not sent again.", imageURI);
        return;
    }
    auto followUp = MLMetadataUploadOperation::make(nullptr, imageURI, operation->assetIdentifier(),
                                                    shared_from_this(), MLMetadataUploadOperation::defaultConditions(),
                                                    OperationInfo{std::string(kOperationInfo)});
    followUp->setUploadData(std::move(data));
    queueUpload(followUp);
}

void MachineLearningManager::refreshFeatureFlag() {
    if (!options_.engines.analyzer) return;  // nothing is ever queued without one
    std::weak_ptr<MachineLearningManager> weak = weak_from_this();
    intake_->async([weak] {
        auto self = weak.lock();
        if (!self || self->isEnabled(/*afresh=*/true)) return;
        // The waiting hand-offs first, so a cancelled analysis's end admits
        // none of them.
        std::size_t forgotten = 0;
        {
            std::lock_guard lock(self->waitingMutex_);
            forgotten = self->waiting_.clear();
        }
        if (forgotten > 0) {
            TNLogger::shared().debug(category(), "Image analysis is switched off; {} waiting images are not analysed.",
                                     forgotten);
        }
        self->operationQueue_->cancelAllOperations();
        self->networkManager_->cancelOperationsWithIdentifier(MLMetadataUploadOperation::kIdentifier,
                                                              OperationInfo{std::string(kOperationInfo)});
    });
}

void MachineLearningManager::recordEntry(const std::string& assetIdentifier, const std::string& imageURI) {
    // Kept, and written with others: the request queue's response executor
    // never waits on the store, and the other contexts merge one save per
    // batch rather than two per photo.
    std::vector<AcceptedEntry> batch;
    bool setAlarm = false;
    {
        std::lock_guard lock(acceptedMutex_);
        accepted_.push_back(AcceptedEntry{assetIdentifier, imageURI, clock().now()});
        if (accepted_.size() >= kRecordBatch) {
            batch.swap(accepted_);
        } else if (!acceptedAlarmSet_) {
            acceptedAlarmSet_ = true;
            setAlarm = true;
        }
    }
    if (!batch.empty()) writeAccepted(std::move(batch));
    if (setAlarm) {
        std::weak_ptr<MachineLearningManager> weak = weak_from_this();
        Clock& alarmClock = clock();
        alarmClock.callAt(alarmClock.monotonicNow() + kRecordDelay, [weak] {
            if (auto self = weak.lock()) self->writeAcceptedAfterDelay();
        });
    }
}

void MachineLearningManager::writeAcceptedAfterDelay() {
    std::vector<AcceptedEntry> batch;
    {
        std::lock_guard lock(acceptedMutex_);
        acceptedAlarmSet_ = false;
        batch.swap(accepted_);
    }
    if (!batch.empty()) writeAccepted(std::move(batch));
}

void MachineLearningManager::writeAccepted(std::vector<AcceptedEntry> batch) {
    // The block holds the context by address: the destructor waits for it,
    // so the context is never let go on its own executor.
    TNManagedObjectContext* context = machineLearningContext_.get();
    context->perform([context, batch = std::move(batch)] {
        const auto version = runningSystemVersion();
        // A file accepted twice in one batch is one record (a record made
        // here is not in the store until the save).
        std::unordered_map<std::string, std::shared_ptr<MachineLearningEntity>> made;
        for (const auto& entry : batch) {
            std::shared_ptr<MachineLearningEntity> record;
            if (auto found = made.find(entry.identifier); found != made.end()) {
                record = found->second;
            } else {
                record = MachineLearningEntity::fetch(entry.identifier, *context);
                if (!record) {
                    record = context->insertNew<MachineLearningEntity>();
                    record->setAssetVersion(0);
                    record->setLocalIdentifier(entry.identifier);
                }
                made.emplace(entry.identifier, record);
            }
            record->mediaType = SupportedMediaType::photo;
            record->setIsUploaded(true);
            record->setImageUri(entry.imageURI);
            record->setMacOSMajorVersion(version.major);
            record->setMacOSMinorVersion(version.minor);
            record->setMacOSPatchVersion(version.patch);
            record->setTextDetectionDate(entry.at);
            record->setFaceDetectionDate(entry.at);
            record->setObjectDetectionDate(entry.at);
        }
        saveQuietly(*context);
    });
}

void MachineLearningManager::upload(const std::string& imageKey, const std::string& data,
                                    std::function<void(const MLUploadResult&)> completion) {
    sendStoreMetadata(*apiManager_, imageKey, data, TQAPI::storedToken(), std::move(completion));
}

}  // namespace tolvane
