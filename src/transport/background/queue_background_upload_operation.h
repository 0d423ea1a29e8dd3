#pragma once
// Hands one upload to the background upload session: when the scheduler
// runs it, it reads its destination, asks its file provider for the file,
// builds the signed upload PUT, has the session manager make the task under
// the upload identifier, starts it and finishes at once with the task as
// its result. The upload goes on in the session; its progress and end reach
// the session manager's delegate, not this operation.
//
// Cancellation: a cancel that arrives while the file provider has not
// answered wins: the late answer makes no task, and the operation finishes
// once (the completion block runs once, result absent). The check and the
// storing of the task share a lock with cancel(), so a cancel either stops
// the task from being made or reaches the task it made.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/files/file_providers.h"
#include "core/perishable.h"
#include "transport/background/background_upload_session_manager.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_error.h"
#include "transport/operation/network_operation.h"
#include "transport/upload/upload_destination.h"
#include "transport/upload/upload_request.h"

namespace tolvane {

struct QueueBackgroundUploadError {
    enum class Kind { failedToCreateUploadTask, missingUploadFile, missingUploadDestination, invalidParameter };
    Kind kind = Kind::missingUploadDestination;
    std::optional<BackgroundUploadSessionErrors> sessionError;  // failedToCreateUploadTask
    std::error_code fileError;                                   // missingUploadFile
    // invalidParameter: NetworkError::invalidParameter (the request could not be built)
    std::string description() const;
};

class QueueBackgroundUploadOperation final
    : public AsynchronousOperation,
      public NetworkOperation,
      public ResultProvider<std::shared_ptr<TNSessionTask>, QueueBackgroundUploadError> {
public:
    static constexpr const char* kIdentifier = "QueueBackgroundUploadOperation";

    static std::shared_ptr<QueueBackgroundUploadOperation> make(
        std::shared_ptr<FileURLProvider> fileProvider, std::shared_ptr<UploadDestinationProvider> destinationProvider,
        std::string destinationFilename, std::shared_ptr<BackgroundUploadSessionManager> session,
        std::string uploadIdentifier, OperationInfo info, RunnableConditions allowedConditions,
        TQAPI::UploadType uploadType);

    std::string identifier() const override { return kIdentifier; }
    std::optional<Outcome> result() const override;
    const std::string& uploadIdentifier() const { return uploadIdentifier_; }
    const std::string& destinationFilename() const { return destinationFilename_; }
    TQAPI::UploadType uploadType() const { return uploadType_; }
    std::shared_ptr<TNSessionTask> sessionUploadTask() const;
    const std::shared_ptr<BackgroundUploadSessionManager>& session() const { return session_; }

    void main() override;
    void cancel() override;
    // Retry count and run time cleared, the task cancelled and forgotten,
    // result emptied; finished, then ready again.
    void reset() override;

private:
    QueueBackgroundUploadOperation(std::shared_ptr<FileURLProvider> fileProvider,
                                   std::shared_ptr<UploadDestinationProvider> destinationProvider,
                                   std::string destinationFilename,
                                   std::shared_ptr<BackgroundUploadSessionManager> session,
                                   std::string uploadIdentifier, OperationInfo info,
                                   RunnableConditions allowedConditions, TQAPI::UploadType uploadType);
    void fileArrived(const ProviderResult<std::filesystem::path>& file, const UploadDestination& destination,
                     std::uint64_t run);
    void finishWith(std::optional<Outcome> outcome, std::uint64_t run);

    const std::shared_ptr<FileURLProvider> fileProvider_;
    const std::shared_ptr<UploadDestinationProvider> destinationProvider_;
    const std::string destinationFilename_;
    const std::shared_ptr<BackgroundUploadSessionManager> session_;
    const std::string uploadIdentifier_;
    const TQAPI::UploadType uploadType_;

    mutable std::mutex mutex_;  // guards the three below, and orders cancel against making the task
    std::shared_ptr<TNSessionTask> sessionUploadTask_;
    std::optional<Outcome> result_;
    std::uint64_t run_ = 0;
};

}  // namespace tolvane
