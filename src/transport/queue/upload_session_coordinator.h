#pragma once
// Connects the upload queue to the background upload session: for every
// prepared item it adds one QueueBackgroundUploadOperation to the network
// scheduler, which hands the file to the session manager when the item's
// conditions allow; it cancels, holds and releases that work; and it turns
// the session manager's reports, which name only an upload identifier, back
// into reports about items for its delegate (the queue).
//
// An operation that ends without making a task (cancelled while it waited,
// no destination, the file gone by the time it ran) is reported to the
// delegate as the item's end too (cancelled, or a retriable error), so the
// queue frees the item's place; an operation that made a task leaves the
// report to the session.
//
// Threads: upload(), cancelUpload(), suspend() and resume() run on the serial
// executor "TQUploadSessionCoordinator.upload" (the first two wait for it);
// session reports arrive on the session's delegate executor and go on
// from there. The coordinator never calls its delegate while the delegate
// waits for it: the delegate must hand reports to its own executor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/executor.h"
#include "transport/background/background_upload_session_manager.h"
#include "transport/background/queue_background_upload_operation.h"
#include "transport/network/network_manager.h"
#include "transport/queue/uploading_item.h"

namespace tolvane {

// The bundle identifier followed by ".uploading": the session's identifier
// and the tag of every operation the coordinator makes.
const std::string& backgroundUploadIdentifier();

class TQUploadSessionCoordinatorDelegate {
public:
    virtual ~TQUploadSessionCoordinatorDelegate() = default;
    virtual void uploadDidComplete(const std::shared_ptr<TQUploadingItem>& item, const UploadResponse& response) = 0;
    virtual void uploadDidProgress(const std::shared_ptr<TQUploadingItem>& item, std::int64_t bytesSent,
                                   std::int64_t totalBytes) = 0;
    virtual void uploadWillStart(const std::shared_ptr<TQUploadingItem>& item) = 0;
};

class TQUploadSessionCoordinator final : public BackgroundUploadSessionDelegate,
                                         public std::enable_shared_from_this<TQUploadSessionCoordinator> {
public:
    enum class State { active, suspended };

    // Without a session manager, makes one (the background configuration
    // under backgroundUploadIdentifier()) and becomes its delegate; one
    // handed in is used as it is (its delegate is the caller's business).
    static std::shared_ptr<TQUploadSessionCoordinator> make(
        std::shared_ptr<TQUploadingItemProvider> itemProvider, std::shared_ptr<NetworkManager> networkManager,
        std::shared_ptr<BackgroundUploadSessionManager> sessionManager = nullptr);
    ~TQUploadSessionCoordinator() override;

    std::shared_ptr<TQUploadSessionCoordinatorDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TQUploadSessionCoordinatorDelegate> delegate);
    const std::shared_ptr<BackgroundUploadSessionManager>& sessionManager() const { return sessionMgr_; }
    State state() const { return state_.load(); }

    // Unfinished operations of the coordinator plus the session's tasks (not
    // matched against each other).
    std::size_t numberOfUploadsInProgress() const;
    void upload(const std::shared_ptr<TQUploadingItem>& item);
    void cancelUpload(const std::string& uploadIdentifier);
    // Run these on uploadQueue() (the queue does so through runOnUploadQueue).
    void suspend();
    void resume();
    void runOnUploadQueue(const std::function<void()>& work) { uploadQueue_->sync(work); }

    void sessionUploadDidProgress(BackgroundUploadSessionManager& manager, const std::string& uploadIdentifier,
                                  std::int64_t bytesSent, std::int64_t totalBytes) override;
    void sessionUploadDidComplete(BackgroundUploadSessionManager& manager, const std::string& uploadIdentifier,
                                  const UploadResponse& response) override;

private:
    TQUploadSessionCoordinator(std::shared_ptr<TQUploadingItemProvider> itemProvider,
                               std::shared_ptr<NetworkManager> networkManager);
    std::vector<std::shared_ptr<QueueBackgroundUploadOperation>> liveOperations() const;
    std::shared_ptr<TQUploadingItem> resolve(const std::string& uploadIdentifier) const;
    void operationEnded(const std::shared_ptr<QueueBackgroundUploadOperation>& operation,
                        const std::shared_ptr<TQUploadingItem>& item);

    std::weak_ptr<TQUploadSessionCoordinatorDelegate> delegate_;
    mutable std::mutex delegateMutex_;
    const std::shared_ptr<TQUploadingItemProvider> itemProvider_;
    const std::shared_ptr<NetworkManager> networkManager_;
    std::shared_ptr<BackgroundUploadSessionManager> sessionMgr_;
    std::atomic<State> state_{State::active};
    std::unique_ptr<SerialExecutor> uploadQueue_;
};

}  // namespace tolvane
