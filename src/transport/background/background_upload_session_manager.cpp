/*
 * Wraps a session manager for background uploads. uploadTask checks the file, records the request
 * in entries_ unless an equal one is already recorded, and has the session make the task with a
 * completion handler and a progress handler. Those handlers reach the manager only through a weak
 * pointer. On completion, a throughput line is logged first; then didComplete drops the task's
 * entry and hands the delegate a decoded UploadResponse. mutex_ guards the delegate and the
 * background completion handler. uploadThroughputLine turns transfer metrics into one log line.
 */
#include "transport/background/background_upload_session_manager.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/logging/metrics_log.h"
#include "core/logging/tn_logger.h"
#include "core/string_helpers.h"
#include "platform/system_log.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

// Only the transport's request timeout is set here; everything else keeps its default.
BackgroundSessionConfiguration makeBackgroundSessionConfiguration(const std::string& identifier) {
    BackgroundSessionConfiguration configuration;
    configuration.identifier = identifier;
    configuration.transport.timeoutIntervalForRequest = backgroundUploadTimeout;
    return configuration;
}

std::shared_ptr<BackgroundUploadSessionManager> BackgroundUploadSessionManager::make(
    std::weak_ptr<BackgroundUploadSessionDelegate> delegate, BackgroundSessionConfiguration configuration,
    std::shared_ptr<TNSDKSessionManager> session) {
    // Owned by a shared_ptr before any task is made, so weak_from_this in uploadTask has an owner
    // to point to.
    std::shared_ptr<BackgroundUploadSessionManager> manager(
        new BackgroundUploadSessionManager(std::move(delegate), std::move(configuration), std::move(session)));
    manager->restoreTasks();
    return manager;
}

BackgroundUploadSessionManager::BackgroundUploadSessionManager(std::weak_ptr<BackgroundUploadSessionDelegate> delegate,
                                                               BackgroundSessionConfiguration configuration,
                                                               std::shared_ptr<TNSDKSessionManager> session)
    : configuration_(std::move(configuration)), session_(std::move(session)), delegate_(std::move(delegate)) {
    if (!session_) {
        URLSessionConfiguration transport = configuration_.transport;
        // A session made here uses configuration_.timeoutIntervalForRequest in place of the
        // timeout already on the transport.
        transport.timeoutIntervalForRequest = configuration_.timeoutIntervalForRequest;
        session_ = std::make_shared<TNSDKSessionManager>(transport, false);
    }
}

BackgroundUploadSessionManager::~BackgroundUploadSessionManager() = default;

std::function<void()> BackgroundUploadSessionManager::backgroundCompletionHandler() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy, so the caller runs it without holding mutex_.
    return backgroundCompletionHandler_;
}

void BackgroundUploadSessionManager::setBackgroundCompletionHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    backgroundCompletionHandler_ = std::move(handler);
}

std::shared_ptr<BackgroundUploadSessionDelegate> BackgroundUploadSessionManager::delegate() const {
    std::lock_guard lock(mutex_);
    // Null once the delegate is gone; every caller then skips the delegate call.
    return delegate_.lock();
}

void BackgroundUploadSessionManager::setDelegate(std::weak_ptr<BackgroundUploadSessionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void BackgroundUploadSessionManager::restoreTasks() {
    // Tasks of an earlier run would be found here; a session of this process
    // starts empty, so this records nothing.
    auto entries = entries_.addEntries(session_->tasks());
    // One notice for each entry that addEntries returned.
    for (const auto& entry : entries) {
        TNLogger::shared().notice(UploadLogging::uploadSessionManager, "Adding existing tasks found in urlSession: {}",
                                  entry.urlTask->taskDescription());
    }
}

bool BackgroundUploadSessionManager::hasUploadTask(const std::string& identifier) const {
    // Scans every recorded entry and compares task descriptions, so the cost grows with the number
    // of uploads in flight.
    for (const auto& entry : entries_.allEntries()) {
        if (entry.urlTask->taskDescription() == identifier) return true;
    }
    return false;
}

void BackgroundUploadSessionManager::invalidateAndCancel() {
    // Cancels each task the session lists; the entries_ table is not touched here.
    for (const auto& task : session_->tasks()) task->cancel();
    TNLogger::shared().debug(UploadLogging::uploadSessionManager, "urlSession didBecomeInvalidWithError");
}

std::shared_ptr<TNSessionTask> BackgroundUploadSessionManager::uploadTask(const URLRequest& request,
                                                                          const std::filesystem::path& file,
                                                                          const std::string& identifier) {
    std::error_code error;
    // The error_code overload is used, so a path that cannot be checked counts as missing instead
    // of throwing.
    if (!std::filesystem::exists(file, error)) {
        systemLogGeneral(LogLevel::error, fmt::format("[error] upload file does not exist at {}", file.string()));
        throw BackgroundUploadSessionException(BackgroundUploadSessionErrors::fileDoesNotExist);
    }
    // Weak, so the handlers the session stores do not keep the manager alive.
    std::weak_ptr<BackgroundUploadSessionManager> weak = weak_from_this();
    // The check for an equal recorded request and the recording are one
    // step of the table, so two equal uploads cannot both be made.
    bool duplicate = false;
    auto task = entries_.addEntryUnlessDuplicate(
        request,
        [&]() -> std::shared_ptr<TNSessionTask> {
            // The handlers find the task through the response (or the
            // progress call's own capture), never through a cycle.
            auto taskHolder = std::make_shared<std::weak_ptr<TNSessionTask>>();
            auto made = session_->uploadTask(
                request, file, identifier,
                [weak](const SessionResponse& response) {
                    // Ignored when the manager is gone or the response names no task. Metrics are
                    // logged before didComplete removes the entry and tells the delegate.
                    if (auto manager = weak.lock(); manager && response.sessionTask) {
                        if (response.metrics) manager->didFinishCollectingMetrics(response.sessionTask, *response.metrics);
                        manager->didComplete(response.sessionTask, response);
                    }
                },
                [weak, taskHolder](std::int64_t step, std::int64_t sent, std::int64_t total) {
                    auto manager = weak.lock();
                    // taskHolder is filled only after the session returns the task, so a progress
                    // call made before then finds nothing and is dropped.
                    auto task = taskHolder->lock();
                    if (manager && task) manager->didSendBodyData(task, step, sent, total);
                });
            *taskHolder = made;
            return made;
        },
        duplicate);
    // Checked before the null task, so an equal recorded request is reported as uploadAlreadyExist
    // even if no task was made.
    if (duplicate) throw BackgroundUploadSessionException(BackgroundUploadSessionErrors::uploadAlreadyExist);
    // A session that made no task is reported as a missing file.
    if (!task) throw BackgroundUploadSessionException(BackgroundUploadSessionErrors::fileDoesNotExist);
    return task;
}

void BackgroundUploadSessionManager::didSendBodyData(const std::shared_ptr<TNSessionTask>& task,
                                                     std::int64_t bytesSent, std::int64_t totalSent,
                                                     std::int64_t totalExpected) {
    // A task without a description is logged as "nil" and passed to the delegate as "nil".
    const std::string identifier = task->taskDescription().empty() ? std::string("nil") : task->taskDescription();
    // Example: 250 of 1000 bytes sent gives 0.25, logged as percentComplete 25.000.
    const double fraction = static_cast<double>(totalSent) / static_cast<double>(totalExpected);
    TNLogger::shared().notice(UploadLogging::uploadSessionManager,
                              "urlSession Task ID: {} [{}], didSendBodyData bytesSent: {}, totalBytesSent: {}, "
                              "totalBytesExpectedToSend: {}, percentComplete: {:.3f}",
                              task->taskIdentifier(), identifier, bytesSent, totalSent, totalExpected, fraction * 100);
    // The delegate gets the running totals, not the size of this step.
    if (auto target = delegate()) target->sessionUploadDidProgress(*this, identifier, totalSent, totalExpected);
}

void BackgroundUploadSessionManager::didComplete(const std::shared_ptr<TNSessionTask>& task,
                                                 const SessionResponse& response) {
    auto& log = TNLogger::shared();
    const std::string identifier = task->taskDescription();
    if (response.error) {
        log.error(UploadLogging::uploadSessionManager, "urlSession did complete Task ID: {} [{}] with error [{}]",
                  task->taskIdentifier(), identifier, response.error->description());
    } else {
        log.notice(UploadLogging::uploadSessionManager, "urlSession did complete Task ID: {} [{}]",
                   task->taskIdentifier(), identifier);
    }
    std::optional<std::string> data;
    std::optional<ClientError> missing;
    // Data is passed only for a task that still has an entry; with no reply body it is an empty
    // string. A task with no entry gets the missingResponseData error instead.
    if (entries_.entry(task)) {
        // The session gathers the reply's pieces in arrival order.
        data = response.responseData.value_or(std::string());
    } else {
        log.error(UploadLogging::uploadSessionManager, "missing response data for background auto upload task: {}",
                  identifier);
        missing = makeClientError(BackgroundUploadSessionErrors::missingResponseData);
    }
    // The entry is removed before the delegate runs, so hasUploadTask is already false for this
    // identifier inside the callback.
    entries_.removeEntry(task);
    if (auto target = delegate()) {
        // The session's own error wins over missingResponseData.
        const std::optional<ClientError> error = response.error ? response.error : missing;
        target->sessionUploadDidComplete(*this, identifier, UploadResponse::decode(data, error));
    }
}

void BackgroundUploadSessionManager::didFinishCollectingMetrics(const std::shared_ptr<TNSessionTask>& task,
                                                                const TransferMetrics& metrics) {
    // Always logged as not cellular from here.
    MetricsLog::shared().uploadThroughput.write(LogLevel::notice,
                                                uploadThroughputLine(task->taskIdentifier(), metrics, false));
}

void BackgroundUploadSessionManager::didFinishEventsForBackgroundSession() {
    TNLogger::shared().debug(UploadLogging::uploadSessionManager, "urlSessionDidFinishEvents forBackgroundURLSession");
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // Taken and cleared under the lock, so the handler runs once and outside mutex_.
        handler = std::exchange(backgroundCompletionHandler_, nullptr);
    }
    if (handler) handler();
}

std::string uploadThroughputLine(std::uint64_t taskIdentifier, const TransferMetrics& metrics, bool isCellular) {
    const double elapsed = metrics.responseEndSeconds - metrics.requestStartSeconds;
    const char* cellular = isCellular ? "true" : "false";
    // Example: 1,000,000 bytes in 0.5 s gives a rate of 2,000,000 bytes/s and 16,000,000 bps, well
    // under the int32 bound.
    if (elapsed > 0) {
        const double rate = static_cast<double>(metrics.requestBodyBytesSent) / elapsed;
        // A very short transfer makes a rate beyond any integer: written at the bound.
        const double bits = rate * 8;
        // Anything at or above 2147483647 bits per second is written as that bound instead of
        // overflowing the conversion.
        const auto bitRate = bits >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                                 ? std::numeric_limits<std::int32_t>::max()
                                 : static_cast<std::int32_t>(bits);
        // 9.2e18 lies just below the largest int64, so larger rates are written as that maximum
        // rather than converted out of range.
        const auto byteRate = rate >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(rate);
        return fmt::format("Task ID: {}: Finished. Upload rate = {} bps / {}/second ({} total bytes) (isCellular: {}) "
                           "Elapsed time: {:.2f} secs.",
                           taskIdentifier, bitRate, byteCountFormatted(byteRate, false), metrics.requestBodyBytesSent,
                           cellular, elapsed);
    }
    // Taken when elapsed is zero or negative: no rate is computed, and only the byte count is
    // written.
    return fmt::format("Task ID: {}: {} transferred in < 1 second (will not count towards average throughput) "
                       "(isCellular: {})",
                       taskIdentifier, byteCountFormatted(metrics.requestBodyBytesSent, true), cellular);
}

}  // namespace tolvane
