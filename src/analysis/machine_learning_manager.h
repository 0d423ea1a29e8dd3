#pragma once
// The application's owner of on-device image analysis. Both upload roads
// hand it every uploaded image or RAW file (ImageAnalysisHandOff); for each
// it queues one analysis (MLOperation) on its own queue, five at a time,
// and one dependent metadata upload (MLMetadataUploadOperation) on the
// network scheduler, and it keeps one MachineLearningEntity per file. (The
// application's analyzer computes in the background, on no more threads
// than the processors it may use: vision/analysis_engines.h.)
//
//   - Every hand-off is analysed, in the order handed over. Hand-offs wait
//     in a compact list (waiting_analyses.h: a few hundred bytes each, the
//     file by path); their operations are made only as places come free,
//     `kAdmittedAnalyses` at a time, so a drain of ten thousand photos
//     waits in a few MiB. The list lives in memory as the queue does: a
//     quit or a crash forgets the hand-offs not yet analysed (no record is
//     written for them), and a new start does not take them up again.
//   - Uploads first: with `quietBeforeAnalysis` (the application's: 2 s)
//     a waiting hand-off becomes an analysis only once hand-offs have been
//     quiet that long. A drain hands one over per photo it sends, so its
//     uploads keep the processors and the analyses follow it; an analysis
//     running on the machine's cores slowed a drain by about a fifth even
//     at the lowest priority.
//   - Kill switch: the remote flag "apps.mac.machine-learning.enable" is
//     read before a request is queued (a first attempt or a follow-up),
//     afresh once the last reading is `kFlagReadLifetime` old (a reading
//     may read a file or ask the service: not once per photo of a drain);
//     only true lets it through: absent, not a boolean, or unreadable means
//     off. While the last reading says off and is not that old, a hand-off
//     is turned away at once, on the caller's thread, with no work at all
//     (wantsImages()); an older one is queued and the flag read again.
//     refreshFeatureFlag() reads it afresh and cancels the queued work when
//     it is off.
//   - Records: the acceptances of the service are written to the store in
//     batches (`kRecordBatch`, or what came within `kRecordDelay` of the
//     first): each save is merged into every other context of the store,
//     the window's among them, so one save per photo would cost the
//     window's thread two merges per photo. A crash loses at most the
//     acceptances of the last `kRecordDelay`, which only say the metadata
//     went; destruction writes what is pending.
//   - Memory: each analysis that ends reports a burst end to the process's
//     memory return (platform/quiet_memory_return.h), so what the analysis
//     threads freed goes back while photos keep coming, not only once the
//     engines have been idle for their idle time; when the last waiting
//     analysis has ended, it goes back then (returnFreedMemoryOnceDrained).
//   - Failures: every failed attempt of a file counts one in its record's
//     errorCount; a failed attempt that kept its bytes is followed by one
//     new attempt while the count stays below 4. A new upload of the file
//     (a new hand-off) sets the count back to 0.
//
// Threads: runMachineLearning() returns at once from any thread. The flag,
// the records and the follow-up decisions run on the manager's serial
// executor "MachineLearningManager intake"; records are read and written
// through the manager's private context. recordEntry() and upload() are
// called from the operations' threads.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ml_entry_recorder.h"
#include "analysis/ml_metadata_upload_operation.h"
#include "analysis/ml_operation.h"
#include "analysis/recognition_type.h"
#include "analysis/waiting_analyses.h"
#include "api/flags/feature_flags_provider.h"
#include "api/tq_api_manager.h"
#include "core/dependencies/dependencies.h"
#include "platform/clock.h"
#include "platform/executor.h"
#include "store/stack/data_manager.h"
#include "transport/network/network_manager.h"
#include "transport/operation/operation_queue.h"
#include "uploads/image_analysis_hand_off.h"

namespace tolvane {

class MachineLearningManager final : public ImageAnalysisHandOff,
                                     public MLEntryRecorder,
                                     public std::enable_shared_from_this<MachineLearningManager> {
public:
    static constexpr const char* kOperationInfo = "MachineLearningManager";
    static constexpr int kRetryLimit = 4;
    // Analyses run at once on the analysis queue.
    static constexpr std::size_t kAnalysisQueueWidth = 5;
    // Hand-offs taken from the waiting list and made into operations, not
    // yet through their analysis: the queue's width and as many ready to
    // start as soon as a place comes free.
    static constexpr std::size_t kAdmittedAnalyses = 2 * kAnalysisQueueWidth;

    // How long a reading of the flag stands.
    static constexpr std::chrono::seconds kFlagReadLifetime{5};
    // Acceptances written to the store in one save, at most, and how long
    // the first of a batch waits for others.
    static constexpr std::size_t kRecordBatch = 64;
    static constexpr std::chrono::milliseconds kRecordDelay{1000};

    struct Options {
        AnalysisEngines engines;  // no analyzer: nothing is analysed (logged per request)
        Clock* clock = nullptr;   // the flag's age and the records' delay; none: the process clock
        // A waiting analysis starts only once no hand-off has come for this
        // long. A drain hands a photo over with every file it sends: its
        // uploads keep the machine, and the analyses follow once it has
        // paused or ended. Zero: at once.
        std::chrono::milliseconds quietBeforeAnalysis{0};
    };

    // Services from `container`: DataManager, NetworkManager, the request
    // queue ("apiNodeStore") and, when registered, a FeatureFlagsProvider
    // (any name; none registered reads as the flag being off). Starts one
    // flag check.
    static std::shared_ptr<MachineLearningManager> create(
        Options options, Dependencies::Container& container = Dependencies::Container::shared());
    ~MachineLearningManager() override;
    MachineLearningManager(const MachineLearningManager&) = delete;
    MachineLearningManager& operator=(const MachineLearningManager&) = delete;

    void runMachineLearning(ImageAnalysisRequest request) override;
    // False while the last reading of the flag says off and is younger than
    // kFlagReadLifetime: a hand-off then is turned away unbuilt.
    bool wantsImages() const override;
    // Hand-offs turned away so by runMachineLearning.
    std::size_t turnedAwayCount() const { return turnedAway_.load(std::memory_order_relaxed); }
    // Reads the flag on the intake executor; off cancels every queued
    // analysis and every metadata upload of this manager. Call it when the
    // application becomes active.
    void refreshFeatureFlag();

    void recordEntry(const std::string& assetIdentifier, const std::string& imageURI) override;
    void upload(const std::string& imageKey, const std::string& data,
                std::function<void(const MLUploadResult&)> completion) override;

    // Hand-offs accepted and not yet through their analysis.
    std::size_t queuedAnalysisCount() const;
    // Hand-offs in the waiting list, and the memory the list holds for them.
    std::size_t waitingAnalysisCount() const;
    std::size_t waitingAnalysisBytes() const;
    OperationQueue& analysisQueue() { return *operationQueue_; }
    const std::shared_ptr<TNManagedObjectContext>& context() const { return machineLearningContext_; }
    // Runs `work` on the intake executor after everything handed to it so
    // far (tests wait on it).
    void afterIntake(std::function<void()> work);

private:
    MachineLearningManager(Options options, Dependencies::Container& container);

    // The flag's last reading while it stands, else a new one (intake only;
    // `afresh` always reads).
    bool isEnabled(bool afresh = false);
    bool knownOff() const;
    Clock& clock() const { return options_.clock ? *options_.clock : currentClock(); }
    struct AcceptedEntry {
        std::string identifier;
        std::string imageURI;
        WallTime at;
    };
    // Writes a batch of acceptances on the context's queue, one save for all.
    void writeAccepted(std::vector<AcceptedEntry> batch);
    void writeAcceptedAfterDelay();
    // Takes waiting hand-offs onto the intake while places are free, once
    // the hand-offs have been quiet for `quietBeforeAnalysis`.
    void admitWaiting();
    void admitWhileFree(const std::weak_ptr<MachineLearningManager>& weak);  // waitingMutex_ held
    void queueAnalysis(const ImageAnalysisRequest& request);
    // An admitted hand-off is through (analysed, cancelled or not analysed).
    void analysisEnded();
    void resetFailureCount(const std::string& identifier);
    void queueUpload(const std::shared_ptr<MLMetadataUploadOperation>& operation);
    void uploadOperationFinished(const std::shared_ptr<MLMetadataUploadOperation>& operation);

    const Options options_;
    Dependencies::Container& container_;
    std::shared_ptr<NetworkManager> networkManager_;
    std::shared_ptr<TQAPIManagerProtocol> apiManager_;
    std::shared_ptr<TNManagedObjectContext> machineLearningContext_;
    std::unique_ptr<OperationQueue> operationQueue_;
    std::unique_ptr<SerialExecutor> intake_;

    mutable std::mutex waitingMutex_;
    WaitingAnalyses waiting_;     // guarded by waitingMutex_
    std::size_t admitted_ = 0;    // guarded by waitingMutex_
    MonoTime lastHandOff_{};      // guarded by waitingMutex_
    bool quietAlarmSet_ = false;  // guarded by waitingMutex_

    // The flag's last reading: 0 none, 1 on, 2 off; when, by clock().
    std::atomic<int> flagReading_{0};
    std::atomic<std::int64_t> flagReadAt_{0};
    std::atomic<std::size_t> turnedAway_{0};

    std::mutex acceptedMutex_;
    std::vector<AcceptedEntry> accepted_;  // guarded by acceptedMutex_
    bool acceptedAlarmSet_ = false;        // guarded by acceptedMutex_
};

}  // namespace tolvane
