/*
 * Runs one download: main() builds a GET and a fresh session, starts a task whose reply calls
 * complete(), and complete() stores the subclass's verdict and finishes the operation. cancel()
 * and main() meet on the same mutex, and progress comes from two atomics that the task's progress
 * handler updates.
 */
#include "transport/network/download_operation.h"

#include "core/logging/tn_logger.h"
#include "transport/operation/network_error.h"

namespace tolvane {

DownloadOperation::DownloadOperation(std::string url, std::string info) : url_(std::move(url)) {
    setInfo(OperationInfo{std::move(info)});
    setAllowedConditions(RunnableConditions::defaultConditions());
}

// The fraction comes from the last progress report; for example, 512 bytes received of 2048
// expected gives 0.25. A total of zero or less, including the starting -1, gives none.
std::optional<double> DownloadOperation::progress() const {
    {
        std::lock_guard lock(mutex_);
        if (!task_) return std::nullopt;
    }
    const auto expected = expected_.load();
    if (expected <= 0) return std::nullopt;
    return static_cast<double>(received_.load()) / static_cast<double>(expected);
}

std::optional<DownloadError> DownloadOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void DownloadOperation::clearRun() {
    std::lock_guard lock(mutex_);
    error_.reset();
}

void DownloadOperation::main() {
    URLRequest request;
    request.url = url_;
    request.httpMethod = "GET";
    request.timeoutInterval = kDownloadTimeout;

    auto session = std::make_shared<TNSDKSessionManager>(URLSessionConfiguration::defaultConfiguration(), false);
    auto self = std::static_pointer_cast<DownloadOperation>(shared_from_this());
    std::weak_ptr<DownloadOperation> weak = self;
    // These are reset before the task exists, so a second run never shows the previous run's
    // fraction.
    received_ = 0;
    expected_ = -1;
    // The reply handler holds the operation strongly, so it lives until its reply arrives; the
    // progress handler holds it weakly and does nothing once it is gone.
    auto onReply = [self](const SessionResponse& response) { self->complete(response); };
    auto onProgress = [weak](std::int64_t, std::int64_t now, std::int64_t total) {
        if (auto operation = weak.lock()) {
            operation->received_ = now;
            operation->expected_ = total;
        }
    };
    // A file's body streams to it; otherwise the session's form with a
    // progress handler: a GET without a body sends nothing and reports what
    // it receives.
    const auto file = bodyFile();
    auto task = file ? session->downloadTask(request, *file, identifier(), nullptr, std::move(onReply),
                                             std::move(onProgress))
                     : session->uploadTask(request, identifier(), std::move(onReply), std::move(onProgress));
    // If the mark is set before the task is stored, the task is not kept, so a later cancel()
    // finds nothing to cancel and this call cancels it instead.
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        session_ = session;
        if (!isCancelled()) {
            task_ = task;
            start = true;
        }
    }
    // A task that never starts still reports once, as cancelled.
    if (start) {
        task->resume();
    } else {
        task->cancel();
    }
}

// handleReply runs before the lock is taken, so a subclass's own locking never nests inside
// mutex_.
void DownloadOperation::complete(const SessionResponse& response) {
    auto outcome = handleReply(response);
    std::shared_ptr<TNSDKSessionManager> ended;
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(outcome);
        // The run's session has done its work; its threads need not wait
        // for the operation to go.
        ended = std::move(session_);
    }
    finish();
}

// The mark comes first; if main() has not yet stored a task, it will see the mark under the lock
// and cancel the task itself.
void DownloadOperation::cancel() {
    AsynchronousOperation::cancel();
    std::shared_ptr<TNSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = task_;
    }
    if (task) task->cancel();
}

}  // namespace tolvane
