/*
 * An asynchronous operation that sends one image's analysis as metadata once its MLOperation
 * dependency has ended, and has the manager record the image when the service accepts it. main()
 * encodes the analysis payload into the kept upload data, or falls back on data already kept, then
 * send() passes it to the recorder with a completion bound to the current run number. Every path
 * ends through claimEnd(), which lets only the first ending through, so a cancel and a late reply
 * cannot both finish the operation. reset() bumps the run number so replies to an earlier run are
 * dropped.
 */
#include "analysis/ml_metadata_upload_operation.h"

#include <stdexcept>

#include "analysis/analysis_log.h"
#include "core/string_helpers.h"
#include "transport/operation/network_error.h"

namespace tolvane {

const RunnableConditions& MLMetadataUploadOperation::defaultConditions() {
    // Built once and shared: Wi-Fi only, good network health, not in low-power mode, and any of
    // the three charging states.
    static const RunnableConditions conditions(
        {NetworkType::wifi}, {NetworkHealth::good}, /*allowedOnLowPowerMode=*/false,
        {ChargingState::discharging, ChargingState::charging, ChargingState::full}, 0.2);
    return conditions;
}

bool isPlainImageKey(const std::string& key) {
    // Accepts 1 to 128 characters of ASCII letters, digits, '-', '_' and '.', except "." and "..".
    // "IMG_0001.jpg" passes, while "a b" or anything with a slash fails.
    if (key.empty() || key.size() > 128 || key == "." || key == "..") return false;
    for (unsigned char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

std::shared_ptr<MLMetadataUploadOperation> MLMetadataUploadOperation::make(
    std::shared_ptr<MLOperation> mlOperation, std::string imageURI, std::string assetIdentifier,
    std::shared_ptr<MLEntryRecorder> recorder, RunnableConditions allowedConditions, OperationInfo info) {
    // The constructor is private, so the operation is built with new inside make.
    std::shared_ptr<MLMetadataUploadOperation> operation(new MLMetadataUploadOperation(
        std::move(mlOperation), std::move(imageURI), std::move(assetIdentifier), std::move(recorder)));
    operation->setAllowedConditions(std::move(allowedConditions));
    operation->setInfo(std::move(info));
    // Metadata nobody waits for: a place of the scheduler's four goes to a
    // waiting file upload first (even an automatic one, which is low), and
    // a metadata request takes one only when no file upload is ready.
    operation->setQueuePriority(Operation::veryLowQueuePriority);
    // With the analysis as a dependency, main() runs only after it has ended. Without one, main()
    // sends whatever upload data was set beforehand.
    if (operation->mlOperation_) operation->addDependency(operation->mlOperation_);
    return operation;
}

MLMetadataUploadOperation::MLMetadataUploadOperation(std::shared_ptr<MLOperation> mlOperation, std::string imageURI,
                                                     std::string assetIdentifier,
                                                     std::shared_ptr<MLEntryRecorder> recorder)
    : mlOperation_(std::move(mlOperation)),
      imageURI_(std::move(imageURI)),
      assetIdentifier_(std::move(assetIdentifier)),
      recorder_(std::move(recorder)) {}

std::optional<MLMetadataUploadOperation::Outcome> MLMetadataUploadOperation::result() const {
    // The mutex guards these fields because the operation's thread and the reply's thread both
    // touch them.
    std::lock_guard lock(mutex_);
    return result_;
}

std::optional<std::string> MLMetadataUploadOperation::uploadData() const {
    std::lock_guard lock(mutex_);
    return uploadData_;
}

void MLMetadataUploadOperation::setUploadData(std::optional<std::string> data) {
    std::lock_guard lock(mutex_);
    uploadData_ = std::move(data);
}

void MLMetadataUploadOperation::main() {
    if (isCancelled()) {
        endWith(std::nullopt);
        return;
    }
    if (mlOperation_) {
        // With no analysis result, control falls through to any upload data already kept. A failed
        // analysis ends this operation with the analysis's own error.
        if (auto analysis = mlOperation_->result()) {
            if (analysis->isFailure()) {
                endWith(Outcome::failure(analysis->error()));
                return;
            }
            auto record = mlOperation_->payload();
            if (!record) {
                endWith(Outcome::failure(NetworkError::dependencyError));
                return;
            }
            try {
                // The analysis is encoded again on each run that finds a result, replacing the
                // kept data.
                setUploadData(encodeMetadataPayload(*record));
            } catch (const std::exception& error) {
                TNLogger::shared().error(AnalysisLogSystem::machineLearning, "Cannot encode the analysis of {}: {}",
                                         imageURI_, error.what());
                endWith(Outcome::failure(NetworkError::dependencyError));
                return;
            }
        }
    }
    auto data = uploadData();
    if (!data) {
        // No analysis result and nothing kept: nothing to send, but the
        // operation must still end so that its place comes free.
        endWith(Outcome::failure(NetworkError::dependencyError));
        return;
    }
    send(*data);
}

void MLMetadataUploadOperation::send(const std::string& data) {
    const std::string key = lastPathComponent(imageURI_);
    if (!isPlainImageKey(key)) {
        TNLogger::shared().error(AnalysisLogSystem::machineLearning, "Not an image key: {}", imageURI_);
        endWith(Outcome::failure(NetworkError::invalidParameter));
        return;
    }
    // The run number is read now and carried in the completion, so a reply can be matched to the
    // run that sent it.
    std::uint64_t run = 0;
    {
        std::lock_guard lock(mutex_);
        run = run_;
    }
    // The completion holds only a weak reference, so a reply that arrives after the operation is
    // released does nothing.
    std::weak_ptr<MLMetadataUploadOperation> weakSelf =
        std::static_pointer_cast<MLMetadataUploadOperation>(shared_from_this());
    const auto recorder = recorder_.lock();
    if (!recorder) {
        endWith(std::nullopt);  // the manager is gone: nothing can be sent or recorded
        return;
    }
    // The completion may run on any thread the sender chooses.
    recorder->upload(key, data, [weakSelf, run](const MLUploadResult& outcome) {
        if (auto self = weakSelf.lock()) self->handleUploadResult(outcome, run);
    });
}

void MLMetadataUploadOperation::handleUploadResult(const MLUploadResult& outcome, std::uint64_t run) {
    {
        std::lock_guard lock(mutex_);
        if (run != run_) return;  // a reply of a run that reset() forgot
    }
    if (outcome.isSuccess()) {
        // A reply after a cancel finds the operation ended and records nothing.
        // The entry is recorded before the operation says it finished, so
        // whoever waits for its end (a quit, a test) finds it recorded.
        if (claimEnd(Outcome::success(true))) {
            if (const auto recorder = recorder_.lock()) recorder->recordEntry(assetIdentifier_, imageURI_);
            finish();
        }
        return;
    }
    // If a cancel already ended the operation, the failure is neither stored nor logged.
    if (!endWith(Outcome::failure(NetworkError::unknownServerError))) return;
    const auto& failure = outcome.error();
    // "nil" is logged when the failure carries no TQError.
    const std::string error = failure.error ? std::string(description(failure.error->type())) : "nil";
    if (failure.kind == MLUploadFailure::Kind::invalidResponseCode) {
        TNLogger::shared().error(AnalysisLogSystem::machineLearning,
                                 "Failed to upload ML metadata: status code {} error: {}", failure.statusCode, error);
    } else {
        TNLogger::shared().error(AnalysisLogSystem::machineLearning, "Failed to upload ML metadata: unknown error: {}",
                                 error);
    }
}

bool MLMetadataUploadOperation::endWith(std::optional<Outcome> outcome) {
    // Returns whether this call was the one that ended the operation, so callers can skip
    // follow-up work otherwise.
    if (!claimEnd(std::move(outcome))) return false;
    finish();
    return true;
}

bool MLMetadataUploadOperation::claimEnd(std::optional<Outcome> outcome) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    ended_ = true;
    result_ = std::move(outcome);
    return true;
}

void MLMetadataUploadOperation::cancel() {
    AsynchronousOperation::cancel();
    // Only an operation that is already executing is ended here, with no result. One that has not
    // started ends in main(), which checks isCancelled() first.
    if (state() == OperationState::executing) endWith(std::nullopt);
}

void MLMetadataUploadOperation::reset() {
    {
        std::lock_guard lock(mutex_);
        // Any reply still on its way for the previous run is ignored from now on.
        ++run_;
        result_.reset();
        ended_ = false;
    }
    setRetryCount(0);
    setRuntime(std::nullopt);
    // The state passes through finished back to ready for a fresh run.
    setState(OperationState::finished);
    setState(OperationState::ready);
}

}  // namespace tolvane
