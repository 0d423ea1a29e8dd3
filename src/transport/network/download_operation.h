#pragma once
// The common part of the two download operations: one plain GET per run on
// a URL session of its own (made when the run starts, so one download's
// connections never mix with another's), 60 s without progress ends it.
// The subclass turns the reply into its result; the run finishes once,
// after that.
//
// Only a reply with a 2xx status counts as a download: a server's error page
// (404 and the like) has a body too, but it is not the thing asked for.
//
// Cancellation: cancel() marks the operation, then cancels the task it
// finds; the task is stored under the same lock that main() takes to check
// the mark, so a cancel at any moment either stops the transfer before it
// starts or reaches it. The cancelled task still reports (a cancelled
// error), and that report finishes the operation.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/session_manager.h"
#include "transport/network/download_error.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/network_operation.h"

namespace tolvane {

inline constexpr double kDownloadTimeout = 60;

class DownloadOperation : public AsynchronousOperation, public NetworkOperation {
public:
    // The fraction received, 0 to 1; absent before a task exists or while
    // the server has not said how long the body is.
    std::optional<double> progress() const;
    std::optional<DownloadError> error() const;

    void main() override;
    void cancel() override;

protected:
    DownloadOperation(std::string url, std::string info);

    // The reply of the run, on the session's delegate executor. Returns the
    // run's error, if any. Runs before the operation finishes.
    virtual std::optional<DownloadError> handleReply(const SessionResponse& response) = 0;
    // Where the body goes: a file streamed to as it arrives (the session's
    // download task), or none for a body kept in memory.
    virtual std::optional<std::filesystem::path> bodyFile() const { return std::nullopt; }
    // Clears the error and the task's progress for reset().
    void clearRun();
    const std::string& url() const { return url_; }

private:
    void complete(const SessionResponse& response);

    const std::string url_;
    mutable std::mutex mutex_;
    std::shared_ptr<TNSDKSessionManager> session_;  // the current run's
    std::shared_ptr<TNSessionTask> task_;
    std::optional<DownloadError> error_;
    std::atomic<std::int64_t> received_{0};
    std::atomic<std::int64_t> expected_{-1};
};

}  // namespace tolvane
