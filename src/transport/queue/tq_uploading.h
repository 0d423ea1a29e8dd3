#pragma once
// An upload queue for items a host supplies (uploading_item.h): first in,
// first out, at most three uploads at a time. Each item prepares its file,
// then goes to the session coordinator, which uploads it through the
// background upload session; the coordinator's start, progress and end
// reports become item statuses, retries, byte accounting (TQUploadProgress)
// and two notifications on the main queue:
// "TQUploadingTotalProgressNotification" (user information "ProgressInfo")
// and "TQUploadingStateChanged" (none). Nothing is kept on disk.
//
//   auto queue = TQUploading::make();
//   queue->configure(itemProvider, networkManager);   // before anything else
//   queue->add({item1, item2});
//   queue->setPaused(true);                             // holds the session's work
//
// Rules that are easy to miss:
// - An item is retried at most twice (kMaximumRetries) after a retriable
//   failure (a missing file included), whatever status the item reports;
//   the count is the queue's own and lasts until the item is removed.
// - A reply that claims success without the album image URI ends the item in
//   error ("Couldn't Verify Upload"), and the accounting and notification
//   say error too.
// - An item cancelled while it waits keeps its place in line but takes none
//   of the three places when its turn comes.
//
// Threads: every field lives on the serial executor "TQUploading.accessQueue".
// Reads, configure() and setPaused() wait for it; the other calls return at
// once. Reports from the coordinator and the items hop onto it, holding the
// queue weakly: when the owner lets the queue go, what is still under way
// is dropped with it.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/executor.h"
#include "transport/queue/progress_info.h"
#include "transport/queue/upload_progress.h"
#include "transport/queue/upload_session_coordinator.h"
#include "transport/queue/uploading_item.h"

namespace tolvane {

class TQUploading final : public TQUploadSessionCoordinatorDelegate, public std::enable_shared_from_this<TQUploading> {
public:
    static constexpr int kMaximumRetries = 2;

    static std::shared_ptr<TQUploading> make();
    ~TQUploading() override;
    TQUploading(const TQUploading&) = delete;
    TQUploading& operator=(const TQUploading&) = delete;

    bool isUploading() const;  // some accounted upload is still processing
    bool hasUploads() const;
    bool paused() const;
    void setPaused(bool paused);
    float totalProgress() const;

    void configure(std::shared_ptr<TQUploadingItemProvider> itemProvider,
                   std::shared_ptr<NetworkManager> networkManager,
                   std::shared_ptr<BackgroundUploadSessionManager> sessionManager = nullptr);
    float progress(const std::string& uploadIdentifier) const;
    float progressForDestination(const std::string& destinationUri) const;
    void setBackgroundCompletionHandler(std::function<void()> handler);

    void add(std::vector<std::shared_ptr<TQUploadingItem>> items);
    void remove(const std::string& uploadIdentifier);
    void cancel(const std::string& uploadIdentifier, std::function<void()> completion = {});
    // Every upload, or those of one gallery.
    void cancelAll(std::optional<std::string> destinationUri = std::nullopt);
    void allowDuplicate(const std::string& uploadIdentifier);

    // A copy of the accounting, the waiting identifiers in order, the places
    // taken and an item's retries so far (owners' displays and tests).
    TQUploadProgress progressSnapshot() const;
    std::vector<std::string> waitingIdentifiers() const;
    std::set<std::string> uploadsInProgress() const;
    int retryCount(const std::string& uploadIdentifier) const;
    std::shared_ptr<TQUploadSessionCoordinator> coordinator() const;

    void uploadDidComplete(const std::shared_ptr<TQUploadingItem>& item, const UploadResponse& response) override;
    void uploadDidProgress(const std::shared_ptr<TQUploadingItem>& item, std::int64_t bytesSent,
                           std::int64_t totalBytes) override;
    void uploadWillStart(const std::shared_ptr<TQUploadingItem>& item) override;

private:
    TQUploading();
    template <typename Result>
    Result read(const std::function<Result()>& body) const;
    void later(std::function<void(TQUploading&)> body);
    // False, with a fault logged, when called from another thread.
    bool onAccessQueue(const char* where) const;

    void enqueue(const std::shared_ptr<TQUploadingItem>& item);
    void processQueue();
    // False when the item ended at once (not active): it holds no place.
    bool startUpload(const std::shared_ptr<TQUploadingItem>& item);
    void handlePreparation(const std::shared_ptr<TQUploadingItem>& item, bool success,
                           const std::optional<UploadError>& error);
    void trackUpload(const std::shared_ptr<TQUploadingItem>& item);
    void completeUpload(const std::shared_ptr<TQUploadingItem>& item, const UploadResponse& response);
    void cancelUpload(const std::string& uploadIdentifier);
    void removeUpload(const std::string& uploadIdentifier);
    void pausedDidChange();
    void postProgress(const std::shared_ptr<TQUploadingItem>& item, TQUploadingItemStatus status, float itemProgress);
    // The next retry's status, or nothing when the budget is spent.
    std::optional<TQUploadingItemStatus> takeRetry(const std::string& uploadIdentifier);

    std::unique_ptr<SerialExecutor> accessQueue_;
    std::shared_ptr<TQUploadSessionCoordinator> coordinator_;
    const std::size_t maxConcurrentUploads_ = 3;
    bool paused_ = false;
    TQUploadProgress progress_;
    std::map<std::string, std::shared_ptr<TQUploadingItem>> uploadsByID_;
    std::deque<std::shared_ptr<TQUploadingItem>> uploadQueue_;
    std::set<std::string> uploadsInProgress_;
    std::map<std::string, int> retries_;
};

}  // namespace tolvane
