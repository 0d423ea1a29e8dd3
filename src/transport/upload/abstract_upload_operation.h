#pragma once
// Carries one upload from start to result: reads the destination when it
// starts, asks its subclass for the content (a file or bytes), builds the
// signed PUT, runs one upload task on the owner's session (the file is
// streamed from disk by the session's read callback, never read whole),
// publishes the transfer's progress and ends with `result`: the decoded
// reply of a successful upload, or why it failed. It never retries; the
// owner decides what follows a failure.
//
//   auto upload = FileUploadOperation::make(fileProvider, destination, "IMG_1.jpg", session,
//                                           OperationInfo{std::string("row-7")}, RunnableConditions(),
//                                           TQAPI::UploadType::manual);
//   upload->setCompletionBlock([weak] { if (auto op = weak.lock()) handle(op->result()); });
//   networkManager.addOperation(upload);
//
// Cancellation: a cancelled operation finishes exactly once, with `result`
// absent. The check that decides whether the transfer starts and the
// storing of its task happen under one lock that cancel() also takes, so a
// cancel arriving at any moment either stops the transfer before it starts
// or reaches the task it started. The late completion of a cancelled task
// changes nothing.
//
// Threads: main() runs on the scheduler's queue and asks for the content
// there; the reply and progress arrive on the session's delegate executor;
// cancel() and reset() may come from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "client/session_manager.h"
#include "core/files/file_identity.h"
#include "core/perishable.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_operation.h"
#include "transport/upload/upload_destination.h"
#include "transport/upload/upload_request.h"
#include "transport/upload/upload_response.h"

namespace tolvane {

class AbstractUploadOperation : public AsynchronousOperation,
                                public NetworkOperation,
                                public ResultProvider<UploadResponse, UploadFailure> {
public:
    static constexpr const char* kIdentifier = "AbstractUploadOperation";
    using ProgressObserver = std::function<void(double)>;

    std::string identifier() const override { return kIdentifier; }
    std::optional<Outcome> result() const override;

    // Completed fraction, 0 to 1, as the transfer reports it. Observers are
    // called on the session's delegate executor with each new value; the
    // last reported value stays after the end (a success reads 1.0).
    double progress() const { return progress_.load(); }
    ObserverToken addProgressObserver(ProgressObserver observer);
    void removeProgressObserver(ObserverToken token);

    const std::string& destinationFilename() const { return destinationFilename_; }
    TQAPI::UploadType uploadType() const { return uploadType_; }
    const std::shared_ptr<TNSDKSessionManager>& urlSession() const { return urlSession_; }
    std::shared_ptr<TNSessionTask> sessionUploadTask() const;
    // The request of the current run, once built (headers in wire order).
    std::optional<URLRequest> uploadRequest() const;

    // Tests: runs once the request is built, right before the decision to
    // start the transfer (a cancel landing exactly there must stop it).
    void setBeforeTransferForTesting(std::function<void()> hook);

    void main() override;
    // Cancels; a transfer in flight is aborted, and an executing operation
    // finishes at once (result absent).
    void cancel() override;
    // Cancels, and answers how much of the body was read for sending in
    // any run of this operation (the most of any run): only such a run can
    // have put some of the file on its way to the service, only a whole body
    // can land as a copy, and the first byte of a body not read by now is
    // never read. Any thread.
    BodyGone cancelAndTellHowMuchOfBodyWent();
    // Forgets result, progress and task (cancelling a live one), then goes
    // finished and back to ready so the same operation can run again.
    void reset() override;

protected:
    using ContentResult = std::variant<UploadContentType, UploadFailure>;
    using ContentCompletion = std::function<void(ContentResult)>;

    AbstractUploadOperation(std::shared_ptr<UploadDestinationProvider> destinationProvider,
                            std::string destinationFilename, std::shared_ptr<TNSDKSessionManager> urlSession,
                            OperationInfo info, RunnableConditions allowedConditions, TQAPI::UploadType uploadType);

    // Hands the content to `completion` exactly once, on any thread.
    virtual void prepareUploadContent(ContentCompletion completion) = 0;
    // The transfer has ended (or will not start): the content may go.
    virtual void releaseUploadContent() {}
    // The digest of the content's file in a version read already, if known.
    virtual std::optional<FileVersionDigest> knownContentDigest() const { return std::nullopt; }

private:
    void run(UploadContentType content, const UploadDestination& destination, std::uint64_t run);
    // `bodySize`: the bytes the request carried.
    // `fileChanged`: the service answered, but the file was written to while
    // it was sent, so what it stored is not the file as it is.
    void handleTaskCompletion(const SessionResponse& response, std::uint64_t run, std::int64_t bodySize,
                              bool fileChanged = false);
    void setProgress(double value, bool announce);
    // Stores the outcome and finishes, unless a reset began another run.
    void finishWith(std::optional<Outcome> outcome, std::uint64_t run);
    std::uint64_t currentRun() const;
    // Takes a task that has not ended yet, to cancel it outside the lock.
    std::shared_ptr<TNSessionTask> takeLiveTask();

    const std::shared_ptr<UploadDestinationProvider> destinationProvider_;
    const std::string destinationFilename_;
    const std::shared_ptr<TNSDKSessionManager> urlSession_;
    const TQAPI::UploadType uploadType_;

    std::atomic<double> progress_{0.0};
    mutable std::mutex observersMutex_;
    std::map<ObserverToken, std::shared_ptr<ProgressObserver>> progressObservers_;
    ObserverToken nextObserverToken_ = 1;

    // Guards the run's task, request and outcome, and orders the
    // cancellation check against the start of the transfer.
    mutable std::mutex mutex_;
    std::shared_ptr<TNSessionTask> sessionUploadTask_;
    // The current run's task, kept after it ends; how much of an earlier
    // run's body was read for sending.
    std::shared_ptr<TNSessionTask> bodyTask_;
    std::atomic<BodyGone> bodyWentEarlier_{BodyGone::none};
    void noteBodyGone(BodyGone gone);
    std::optional<URLRequest> request_;
    std::optional<Outcome> result_;
    std::uint64_t run_ = 0;
    std::function<void()> beforeTransferForTesting_;
};

}  // namespace tolvane
