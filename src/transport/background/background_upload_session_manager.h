#pragma once
// Owns one upload session and everything known about its upload tasks: it
// makes a task from a signed request and a file on disk under an upload
// identifier (the task's description), keeps every task in a table until it
// completes, and turns the session's reports into two calls on its
// delegate: progress of an upload, and its end with the decoded reply.
// Every finished transfer also writes one throughput line, from the
// transfer's own figures, to the metrics log.
//
// This process runs the session itself (libcurl's multi interface on the
// session's network thread): uploads go on while the application runs and
// end with it. Nothing survives the process, so the restore at start finds
// no tasks and the background-events handler is never handed over by the
// system; both are kept so that owners work unchanged.
//
//   auto manager = BackgroundUploadSessionManager::make(coordinator, makeBackgroundSessionConfiguration(id));
//   auto task = manager->uploadTask(request, file, "upload-1");  // recorded, not started
//   task->resume();
//
// Threads: session reports arrive on the session's serial delegate executor
// and reach the delegate there; every other call may come from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client/session_manager.h"
#include "transport/background/background_upload_session_errors.h"
#include "transport/background/upload_task_entries.h"
#include "transport/upload/upload_response.h"

namespace tolvane {

inline constexpr double backgroundUploadTimeout = 300.0;

struct BackgroundSessionConfiguration {
    std::string identifier;
    bool allowsCellularAccess = true;
    double timeoutIntervalForRequest = backgroundUploadTimeout;
    bool discretionary = false;
    bool sessionSendsLaunchEvents = true;
    bool waitsForConnectivity = true;
    std::optional<std::string> sharedContainerIdentifier;
    // What the transfers use (trusted authorities, limits).
    URLSessionConfiguration transport = URLSessionConfiguration::defaultConfiguration();
};

BackgroundSessionConfiguration makeBackgroundSessionConfiguration(const std::string& identifier);

class BackgroundUploadSessionManager;

class BackgroundUploadSessionDelegate {
public:
    virtual ~BackgroundUploadSessionDelegate() = default;
    virtual void sessionUploadDidProgress(BackgroundUploadSessionManager& manager, const std::string& uploadIdentifier,
                                          std::int64_t bytesSent, std::int64_t totalBytes) = 0;
    virtual void sessionUploadDidComplete(BackgroundUploadSessionManager& manager, const std::string& uploadIdentifier,
                                          const UploadResponse& response) = 0;
};

class BackgroundUploadSessionManager : public std::enable_shared_from_this<BackgroundUploadSessionManager> {
public:
    // The delegate is held weakly. A session handed in is used as it is.
    static std::shared_ptr<BackgroundUploadSessionManager> make(
        std::weak_ptr<BackgroundUploadSessionDelegate> delegate, BackgroundSessionConfiguration configuration,
        std::shared_ptr<TNSDKSessionManager> session = nullptr);
    ~BackgroundUploadSessionManager();
    BackgroundUploadSessionManager(const BackgroundUploadSessionManager&) = delete;
    BackgroundUploadSessionManager& operator=(const BackgroundUploadSessionManager&) = delete;

    std::function<void()> backgroundCompletionHandler() const;
    void setBackgroundCompletionHandler(std::function<void()> handler);
    std::shared_ptr<BackgroundUploadSessionDelegate> delegate() const;
    void setDelegate(std::weak_ptr<BackgroundUploadSessionDelegate> delegate);

    std::size_t uploadTaskCount() const { return entries_.count(); }
    void cancelAllUploadTasks() { entries_.forEachTask(UploadTaskEntries::Message::cancel); }
    void cancelUploadTasks(const std::string& identifier) { entries_.cancelTasks(identifier); }
    bool hasUploadTask(const std::string& identifier) const;
    // Cancels every task of the session (each still reports its end).
    void invalidateAndCancel();
    void suspendAllUploadTasks() { entries_.forEachTask(UploadTaskEntries::Message::suspend); }
    void resumeAllUploadTasks() { entries_.forEachTask(UploadTaskEntries::Message::resume); }

    // Makes and records an upload task of `file` under `identifier`; the
    // caller resumes it. Throws BackgroundUploadSessionException:
    // fileDoesNotExist (checked first), uploadAlreadyExist when a recorded
    // task was made from an equal request.
    std::shared_ptr<TNSessionTask> uploadTask(const URLRequest& request, const std::filesystem::path& file,
                                              const std::string& identifier);

    const UploadTaskEntries& taskEntries() const { return entries_; }
    const std::shared_ptr<TNSDKSessionManager>& urlSession() const { return session_; }
    const BackgroundSessionConfiguration& configuration() const { return configuration_; }

    // The session has delivered every event of a background relaunch: runs
    // the stored handler once and forgets it. (No relaunch happens on this
    // platform; see the top of this file.)
    void didFinishEventsForBackgroundSession();

private:
    BackgroundUploadSessionManager(std::weak_ptr<BackgroundUploadSessionDelegate> delegate,
                                   BackgroundSessionConfiguration configuration,
                                   std::shared_ptr<TNSDKSessionManager> session);
    void restoreTasks();
    void didSendBodyData(const std::shared_ptr<TNSessionTask>& task, std::int64_t bytesSent, std::int64_t totalSent,
                         std::int64_t totalExpected);
    void didComplete(const std::shared_ptr<TNSessionTask>& task, const SessionResponse& response);
    void didFinishCollectingMetrics(const std::shared_ptr<TNSessionTask>& task, const TransferMetrics& metrics);

    const BackgroundSessionConfiguration configuration_;
    std::shared_ptr<TNSDKSessionManager> session_;
    UploadTaskEntries entries_;
    mutable std::mutex mutex_;  // guards the two below
    std::weak_ptr<BackgroundUploadSessionDelegate> delegate_;
    std::function<void()> backgroundCompletionHandler_;
};

// Makes managers with exactly the arguments given (for owners that are
// handed a factory in place of making managers themselves).
class BackgroundUploadSessionManagerFactory {
public:
    virtual ~BackgroundUploadSessionManagerFactory() = default;
    virtual std::shared_ptr<BackgroundUploadSessionManager> makeSessionManager(
        std::weak_ptr<BackgroundUploadSessionDelegate> delegate, BackgroundSessionConfiguration configuration,
        std::shared_ptr<TNSDKSessionManager> session = nullptr) {
        return BackgroundUploadSessionManager::make(std::move(delegate), std::move(configuration), std::move(session));
    }
};

// The throughput line of one finished transfer (the metrics log's text).
std::string uploadThroughputLine(std::uint64_t taskIdentifier, const TransferMetrics& metrics, bool isCellular);

}  // namespace tolvane
