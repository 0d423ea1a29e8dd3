#pragma once
// The application's owner of on-device image analysis. Both upload roads
// hand it every uploaded image or RAW file (ImageAnalysisHandOff); for each
// it queues one analysis (MLOperation) on its own queue, five at a time,
// and one dependent metadata upload (MLMetadataUploadOperation) on the
// network scheduler, and it keeps one MachineLearningEntity per file. (The
// application's analyzer computes in the background, on no more threads
// than the processors it may use: vision/analysis_engines.h.)
//
//   - Bounded: at most `maximumQueuedAnalyses` hand-offs are waiting or
//     being analysed; beyond that a hand-off is logged and dropped. Files
//     travel by path and are read when their analysis starts.
//   - Kill switch: the remote flag "apps.mac.machine-learning.enable" is
//     read before each request is queued (a first attempt or a follow-up);
//     only true lets it through: absent, not a boolean, or unreadable means
//     off. refreshFeatureFlag() cancels the queued work when it is off.
//   - Memory: each analysis that ends reports a burst end to the process's
//     memory return (platform/quiet_memory_return.h), so what the analysis
//     threads freed goes back while photos keep coming, not only once the
//     engines have been idle for their idle time.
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
#include <cstddef>
#include <memory>
#include <string>

#include "analysis/ml_entry_recorder.h"
#include "analysis/ml_metadata_upload_operation.h"
#include "analysis/ml_operation.h"
#include "analysis/recognition_type.h"
#include "api/flags/feature_flags_provider.h"
#include "api/tq_api_manager.h"
#include "core/dependencies/dependencies.h"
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

    struct Options {
        AnalysisEngines engines;  // no analyzer: nothing is analysed (logged per request)
        std::size_t maximumQueuedAnalyses = 100;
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
    // Reads the flag on the intake executor; off cancels every queued
    // analysis and every metadata upload of this manager. Call it when the
    // application becomes active.
    void refreshFeatureFlag();

    void recordEntry(const std::string& assetIdentifier, const std::string& imageURI) override;
    void upload(const std::string& imageKey, const std::string& data,
                std::function<void(const MLUploadResult&)> completion) override;

    // Hand-offs accepted and not yet through their analysis.
    std::size_t queuedAnalysisCount() const { return queued_.load(); }
    OperationQueue& analysisQueue() { return *operationQueue_; }
    const std::shared_ptr<TNManagedObjectContext>& context() const { return machineLearningContext_; }
    // Runs `work` on the intake executor after everything handed to it so
    // far (tests wait on it).
    void afterIntake(std::function<void()> work);

private:
    MachineLearningManager(Options options, Dependencies::Container& container);

    bool isEnabled();
    void queueAnalysis(const ImageAnalysisRequest& request);
    void resetFailureCount(const std::string& identifier);
    void queueUpload(const std::shared_ptr<MLMetadataUploadOperation>& operation);
    void uploadOperationFinished(const std::shared_ptr<MLMetadataUploadOperation>& operation);

    const Options options_;
    Dependencies::Container& container_;
    std::shared_ptr<NetworkManager> networkManager_;
    std::shared_ptr<TQAPIManagerProtocol> apiManager_;
    std::shared_ptr<TNManagedObjectContext> machineLearningContext_;
    std::unique_ptr<OperationQueue> operationQueue_;
    std::atomic<std::size_t> queued_{0};
    std::unique_ptr<SerialExecutor> intake_;
};

}  // namespace tolvane
