#pragma once
// The network operation that asks the service, before a file is uploaded,
// whether the destination album already holds an image with the same MD5
// and file name. It finds the album's node id (given, or read from the node
// an earlier operation produced), gets the file's MD5 from its provider,
// sends one image-signature request and ends with `result`:
//   success: (isDuplicate, duplicateImageUri) — replacing an existing
//            image needs its URI;
//   failure: why the service could not say. The upload managers never
//            upload a file whose check failed.
//
// Threads: main() returns once the MD5 has been asked for; the rest runs in
// the provider's callback and on the request queue's response executor. The
// reply handler holds the operation weakly and drops the outcome of a
// cancelled operation. Every assignment of `result` is followed at once by
// the state finished.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/duplicates/duplicate_check_result.h"
#include "api/model/node_protocols.h"
#include "api/tq_api_manager.h"
#include "core/files/file_providers.h"
#include "core/perishable.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_operation.h"

namespace tolvane {

class DetectDuplicateFileOperation final : public AsynchronousOperation,
                                           public NetworkOperation,
                                           public ResultProvider<DuplicateCheckOutcome, DuplicateCheckFailure> {
public:
    using OperationError = DetectDuplicateFileOperationError;
    static constexpr const char* kIdentifier = "DetectDuplicateFileOperation";

    struct FileToCheck {
        std::string fileIdentifier;  // the caller's name for the file; also its key in request and reply
        std::string filename;        // sent to the service and shown in log lines
        std::shared_ptr<FileMD5Provider> fileMD5Provider;
        std::string username;        // the account, part of the request path
    };

    // Manual uploads: the album's node id is known.
    static std::shared_ptr<DetectDuplicateFileOperation> make(FileToCheck file, std::string containerNodeID,
                                                              std::shared_ptr<TQAPIManagerProtocol> apiManager,
                                                              OperationInfo info, RunnableConditions allowedConditions);
    // Automatic uploads: the album comes from an earlier operation (usually
    // the node creation this one depends on), read when the check starts.
    static std::shared_ptr<DetectDuplicateFileOperation> make(FileToCheck file,
                                                              std::shared_ptr<NodeProvider> containerNodeProvider,
                                                              std::shared_ptr<TQAPIManagerProtocol> apiManager,
                                                              OperationInfo info, RunnableConditions allowedConditions);

    std::string identifier() const override { return kIdentifier; }
    std::optional<Outcome> result() const override;
    // The image-signature request in flight, if any.
    TQAPIRequestPtr request() const;
    // The MD5 the check asked by, once its provider gave it.
    std::optional<std::string> askedMD5() const;

    const std::optional<std::string>& containerNodeID() const { return containerNodeID_; }
    const std::string& fileIdentifier() const { return file_.fileIdentifier; }
    const std::string& filename() const { return file_.filename; }
    const std::string& username() const { return file_.username; }

    void main() override;
    // Cancels; while executing it also cancels the request in flight and
    // finishes at once.
    void cancel() override;
    // Forgets the request (cancelling it), the result and the counters, then
    // goes finished and back to ready so the scheduler can run it again.
    void reset() override;

private:
    DetectDuplicateFileOperation(FileToCheck file, std::optional<std::string> containerNodeID,
                                 std::shared_ptr<NodeProvider> containerNodeProvider,
                                 std::shared_ptr<TQAPIManagerProtocol> apiManager);

    std::optional<std::string> resolveContainerNodeID() const;
    void checkWithMD5(const std::string& nodeID, const std::string& md5, std::uint64_t run);
    void finishWith(Outcome outcome);
    // From the reply: dropped once cancelled, or once reset() began another run.
    void deliver(Outcome outcome, std::uint64_t run);
    std::uint64_t currentRun() const;

    const FileToCheck file_;
    const std::optional<std::string> containerNodeID_;
    const std::shared_ptr<NodeProvider> containerNodeProvider_;
    const std::shared_ptr<TQAPIManagerProtocol> apiManager_;

    mutable std::mutex mutex_;  // request_, askedMD5_, result_ and run_ are shared with cancel() and readers
    TQAPIRequestPtr request_;
    std::optional<std::string> askedMD5_;
    std::optional<Outcome> result_;
    // Advanced by reset(): a digest or a reply that belongs to an earlier run
    // (the cancelled request still gets its answer) must not end this one.
    std::uint64_t run_ = 0;
};

}  // namespace tolvane
