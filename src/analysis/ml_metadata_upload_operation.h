#pragma once
// Carries the analysis result of one image to the service. A network
// operation: the scheduler starts it once its runnable conditions hold and
// its analysis has finished; it encodes the analysis record as JSON, keeps
// the bytes (so a follow-up attempt can send them again), and hands them to
// its recorder, which sends them as the image's metadata. A follow-up attempt
// is an operation without analysis that is given the kept bytes. It has
// the scheduler's lowest queue priority: file uploads ready at the same
// time take the scheduler's places first.
//
// It ends exactly once, and always ends:
//   - a failed analysis passes its own error on;
//   - a record missing or not encodable, or neither analysis result nor
//     bytes to send, ends with NetworkError::dependencyError (nothing is
//     sent), so the operation never keeps one of the scheduler's places;
//   - an image URI whose last component is no plain image key ends with
//     NetworkError::invalidParameter (nothing is sent);
//   - a refused upload ends with NetworkError::unknownServerError;
//   - success ends with true, then the recorder records the image.
// A cancel of an executing operation finishes it at once without a result;
// a reply that still arrives is dropped (nothing is recorded).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "analysis/ml_entry_recorder.h"
#include "analysis/ml_operation.h"
#include "core/perishable.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_operation.h"

namespace tolvane {

class MLMetadataUploadOperation final : public AsynchronousOperation,
                                        public NetworkOperation,
                                        public ResultProvider<bool, std::error_code> {
public:
    static constexpr const char* kIdentifier = "MLMetadataUploadOperation";
    // Wi-Fi of good health only, not in low-power mode, a known charging
    // state and at least 20 % battery.
    static const RunnableConditions& defaultConditions();

    // With an analysis the operation depends on it; without one (a
    // follow-up attempt) give it the bytes with setUploadData before adding it.
    static std::shared_ptr<MLMetadataUploadOperation> make(std::shared_ptr<MLOperation> mlOperation,
                                                           std::string imageURI, std::string assetIdentifier,
                                                           std::shared_ptr<MLEntryRecorder> recorder,
                                                           RunnableConditions allowedConditions, OperationInfo info);

    std::string identifier() const override { return kIdentifier; }
    std::optional<Outcome> result() const override;
    std::optional<std::string> uploadData() const;
    void setUploadData(std::optional<std::string> data);
    const std::string& imageURI() const { return imageURI_; }
    const std::string& assetIdentifier() const { return assetIdentifier_; }
    const std::shared_ptr<MLOperation>& mlOperation() const { return mlOperation_; }

    void main() override;
    void cancel() override;
    // Counters 0 and absent, no result, then ready again; a reply of the
    // earlier run is dropped.
    void reset() override;

private:
    MLMetadataUploadOperation(std::shared_ptr<MLOperation> mlOperation, std::string imageURI,
                              std::string assetIdentifier, std::shared_ptr<MLEntryRecorder> recorder);

    void send(const std::string& data);
    void handleUploadResult(const MLUploadResult& outcome, std::uint64_t run);
    bool endWith(std::optional<Outcome> outcome);
    // Takes the end for `outcome` without finishing yet; false when the
    // operation had ended already.
    bool claimEnd(std::optional<Outcome> outcome);

    const std::shared_ptr<MLOperation> mlOperation_;
    const std::string imageURI_;
    const std::string assetIdentifier_;
    // Weak: an operation still queued or replying never keeps the manager
    // (and its threads) alive past its owner.
    const std::weak_ptr<MLEntryRecorder> recorder_;

    mutable std::mutex mutex_;  // the fields below
    std::optional<std::string> uploadData_;
    std::optional<Outcome> result_;
    bool ended_ = false;
    std::uint64_t run_ = 0;
};

// Whether `key` can stand as one path component of the service's image
// address: letters, digits, "-", "_" and ".", not "." or "..", 1 to 128 bytes.
bool isPlainImageKey(const std::string& key);

}  // namespace tolvane
