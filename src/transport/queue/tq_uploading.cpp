/*
 * Runs the upload queue. Items are registered, held waiting, started up to a concurrency limit,
 * prepared, and then handed to a session coordinator for upload, with retries and cancellation
 * along the way. All mutable state lives on one serial access queue: the item map, the waiting
 * deque, the set of running ids, the retry counts, the progress totals and the paused flag. Reads
 * go through read, which runs synchronously there. Changes go through later, which posts
 * asynchronously and holds the object weakly. Preparation callbacks and coordinator reports hop
 * back onto that queue before touching state, and every change is announced through progress and
 * state-changed notices on the main queue.
 */
#include "transport/queue/tq_uploading.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
using Status = TQUploadingItemStatus;

// These are statuses for which no transfer happens: the finished ones plus the two pending
// markers. Such items are counted complete at once instead of being started.
bool endsWithoutUpload(Status status) {
    return isFinished(status) || status == Status::errorPending || status == Status::duplicatePending;
}

// The text an item is given for a failed upload.
std::string failureMessage(const UploadResponse& response) {
    if (!response.error) return "nil";
    // The order of checks matters. An API error's own message comes first, then a network error
    // inside an UploadError, then the error's generic description.
    if (const auto* api = response.error->get<UploadAPIError>()) return message(*api);
    // A transport failure speaks for itself ("Upload file missing.").
    if (const auto* upload = response.error->get<UploadError>(); upload && upload->networkError) {
        return upload->networkError->description();
    }
    return response.error->description();
}
}  // namespace

// Every instance is owned by a shared_ptr, which weak_from_this in later, configure and
// startUpload depends on.
std::shared_ptr<TQUploading> TQUploading::make() { return std::shared_ptr<TQUploading>(new TQUploading()); }

TQUploading::TQUploading() : accessQueue_(std::make_unique<SerialExecutor>("TQUploading.accessQueue")) {}

TQUploading::~TQUploading() {
    if (accessQueue_->isCurrent()) {
        // Let go by a block on its own executor, which cannot join itself.
        std::thread([queue = std::move(accessQueue_)]() mutable { queue.reset(); }).detach();
    }
}

template <typename Result>
Result TQUploading::read(const std::function<Result()>& body) const {
    // The optional allows a Result without a default constructor. sync returns only after body has
    // run, so the dereference finds a value.
    std::optional<Result> result;
    accessQueue_->sync([&] { result = body(); });
    return std::move(*result);
}

void TQUploading::later(std::function<void(TQUploading&)> body) {
    // The block holds only a weak pointer, so blocks queued after the last owner lets go do
    // nothing, and the queue never keeps itself alive.
    std::weak_ptr<TQUploading> weak = weak_from_this();
    accessQueue_->async([weak, body = std::move(body)] {
        if (auto self = weak.lock()) body(*self);
    });
}

bool TQUploading::onAccessQueue(const char* where) const {
    if (accessQueue_->isCurrent()) return true;
    // Touching the queue's state from another thread would race: do nothing
    // and say so, rather than stop the process.
    TNLogger::shared().fault(UploadLogging::tqUploading, "{} ran outside TQUploading.accessQueue", where);
    return false;
}

bool TQUploading::isUploading() const {
    return read<bool>([this] { return !progress_.processing.empty(); });
}

bool TQUploading::hasUploads() const {
    return read<bool>([this] { return !uploadsByID_.empty(); });
}

bool TQUploading::paused() const {
    return read<bool>([this] { return paused_; });
}

void TQUploading::setPaused(bool paused) {
    accessQueue_->sync([&] {
        // An unchanged value is ignored, so the coordinator is not asked to suspend or resume
        // again and no notice is posted.
        if (paused_ == paused) return;
        paused_ = paused;
        pausedDidChange();
    });
}

float TQUploading::totalProgress() const {
    return read<float>([this] { return progress_.totalProgress(); });
}

void TQUploading::configure(std::shared_ptr<TQUploadingItemProvider> itemProvider,
                            std::shared_ptr<NetworkManager> networkManager,
                            std::shared_ptr<BackgroundUploadSessionManager> sessionManager) {
    accessQueue_->sync([&] {
        // This must happen before processQueue can start anything. Until then, queued items wait
        // and an error is logged.
        coordinator_ = TQUploadSessionCoordinator::make(std::move(itemProvider), std::move(networkManager),
                                                        std::move(sessionManager));
        coordinator_->setDelegate(weak_from_this());
    });
}

float TQUploading::progress(const std::string& uploadIdentifier) const {
    return read<float>([&] { return progress_.progress(uploadIdentifier); });
}

float TQUploading::progressForDestination(const std::string& destinationUri) const {
    return read<float>([&] { return progress_.progressForDestination(destinationUri); });
}

void TQUploading::setBackgroundCompletionHandler(std::function<void()> handler) {
    // The coordinator is read on the access queue and used outside it. Before configure it is
    // null, and the handler is dropped.
    auto coordinator = this->coordinator();
    if (coordinator) coordinator->sessionManager()->setBackgroundCompletionHandler(std::move(handler));
}

std::shared_ptr<TQUploadSessionCoordinator> TQUploading::coordinator() const {
    return read<std::shared_ptr<TQUploadSessionCoordinator>>([this] { return coordinator_; });
}

TQUploadProgress TQUploading::progressSnapshot() const {
    // The copy is taken on the access queue, so every field comes from the same moment.
    return read<TQUploadProgress>([this] { return progress_; });
}

std::vector<std::string> TQUploading::waitingIdentifiers() const {
    return read<std::vector<std::string>>([this] {
        std::vector<std::string> identifiers;
        for (const auto& item : uploadQueue_) identifiers.push_back(item->uploadIdentifier());
        return identifiers;
    });
}

std::set<std::string> TQUploading::uploadsInProgress() const {
    return read<std::set<std::string>>([this] { return uploadsInProgress_; });
}

int TQUploading::retryCount(const std::string& uploadIdentifier) const {
    return read<int>([&] {
        auto found = retries_.find(uploadIdentifier);
        return found == retries_.end() ? 0 : found->second;
    });
}

void TQUploading::add(std::vector<std::shared_ptr<TQUploadingItem>> items) {
    // Items are enqueued in order, and then one processQueue call starts as many as fit.
    later([items = std::move(items)](TQUploading& queue) {
        for (const auto& item : items) queue.enqueue(item);
        queue.processQueue();
    });
}

void TQUploading::remove(const std::string& uploadIdentifier) {
    later([uploadIdentifier](TQUploading& queue) { queue.removeUpload(uploadIdentifier); });
}

void TQUploading::cancel(const std::string& uploadIdentifier, std::function<void()> completion) {
    later([uploadIdentifier, completion = std::move(completion)](TQUploading& queue) {
        queue.cancelUpload(uploadIdentifier);
        if (completion) completion();
    });
}

void TQUploading::cancelAll(std::optional<std::string> destinationUri) {
    later([destinationUri = std::move(destinationUri)](TQUploading& queue) {
        // The queue is paused for the duration, so the coordinator is told to suspend while items
        // are cancelled. It is resumed afterwards only if the caller had not already paused.
        const bool wasPaused = queue.paused_;
        if (!wasPaused) {
            queue.paused_ = true;
            queue.pausedDidChange();
        }
        // Both lists are gathered before any cancel, so each id is chosen against the state at the
        // start.
        const std::set<std::string> running = queue.uploadsInProgress_;
        std::vector<std::string> waiting;
        for (const auto& item : queue.uploadQueue_) {
            if (!destinationUri || item->destinationUri() == *destinationUri) waiting.push_back(item->uploadIdentifier());
        }
        for (const auto& identifier : running) {
            auto found = queue.uploadsByID_.find(identifier);
            // With a destination filter, a running id that has no record or belongs to another
            // destination is skipped. Without a filter, every running upload is cancelled.
            if (destinationUri && (found == queue.uploadsByID_.end() || found->second->destinationUri() != *destinationUri)) {
                continue;
            }
            queue.cancelUpload(identifier);
        }
        // Waiting items stay in uploadQueue_ with the canceled status, and startUpload judges them
        // by that status when they are popped.
        for (const auto& identifier : waiting) queue.cancelUpload(identifier);
        if (!wasPaused) {
            queue.paused_ = false;
            queue.pausedDidChange();
        }
        postUploadingStateChanged();
    });
}

void TQUploading::allowDuplicate(const std::string& uploadIdentifier) {
    later([uploadIdentifier](TQUploading& queue) {
        auto found = queue.uploadsByID_.find(uploadIdentifier);
        if (found == queue.uploadsByID_.end()) return;
        auto item = found->second;
        if (item->status() != Status::duplicate) return;
        item->update(Status::allowDuplicate, std::string("overriding duplicate warning"));
        queue.progress_.addUpload(uploadIdentifier, item->fileSize(), item->destinationUri());
        // The item is started directly. This bypasses uploadQueue_ and the concurrency check, and
        // the item does not enter uploadsInProgress_.
        queue.startUpload(item);
    });
}

void TQUploading::enqueue(const std::shared_ptr<TQUploadingItem>& item) {
    if (!onAccessQueue("enqueue")) return;
    const std::string identifier = item->uploadIdentifier();
    const std::string destination = item->destinationUri();
    if (uploadsByID_.contains(identifier)) return;  // the same upload is never queued twice
    uploadsByID_[identifier] = item;
    // Every registered item is counted in progress, even one that ends without an upload, so it
    // still contributes to the totals.
    progress_.addUpload(identifier, item->fileSize(), destination);
    const Status status = item->status();
    if (!endsWithoutUpload(status)) {
        uploadQueue_.push_back(item);
        return;
    }
    // An item that arrives already finished or pending is counted complete and reported at once,
    // and is never queued.
    progress_.completeUpload(identifier, destination, status);
    postProgress(item, status, progress_.progress(identifier));
}

void TQUploading::processQueue() {
    if (!onAccessQueue("processQueue")) return;
    if (uploadQueue_.empty()) return;
    if (!coordinator_) {
        TNLogger::shared().error(UploadLogging::tqUploading, "The upload queue runs nothing before it is configured");
        return;
    }
    // A loop, not a block per item: a long run of items that end at once
    // (all cancelled) must not pile up work or nest calls.
    while (!uploadQueue_.empty()) {
        // The larger count is taken, so transfers the coordinator knows about but this queue does
        // not still occupy slots. For example, with a limit of 3, one local upload and three in
        // the coordinator give 3, and nothing more starts.
        const std::size_t running = std::max(uploadsInProgress_.size(), coordinator_->numberOfUploadsInProgress());
        if (running >= maxConcurrentUploads_) return;
        auto item = uploadQueue_.front();
        uploadQueue_.pop_front();
        // The id is marked running before the start. startUpload removes it again for an inactive
        // item, and the loop then moves on to the next one.
        uploadsInProgress_.insert(item->uploadIdentifier());
        startUpload(item);
    }
}

bool TQUploading::startUpload(const std::shared_ptr<TQUploadingItem>& item) {
    if (!onAccessQueue("startUpload")) return false;
    const std::string identifier = item->uploadIdentifier();
    const Status status = item->status();
    // An inactive item is closed out in progress and freed from its slot. The false result tells
    // the caller that nothing was started.
    if (!isActive(status)) {
        progress_.completeUpload(identifier, item->destinationUri(), status);
        uploadsInProgress_.erase(identifier);
        return false;
    }
    // The two duplicate-override statuses are left as they are. Every other active item becomes
    // preparing.
    if (status != Status::allowDuplicate && status != Status::replaceExistingDuplicate) {
        item->update(Status::preparing, std::nullopt);
    }
    // The item reports 0 at the start of each attempt, retries included.
    postProgress(item, item->status(), 0.0f);
    std::weak_ptr<TQUploading> weak = weak_from_this();
    // The callback captures the item strongly and the queue weakly, and does its work on the
    // access queue rather than wherever it was called.
    item->prepare([weak, item](bool success, std::optional<UploadError> error) {
        auto self = weak.lock();
        if (!self) return;
        self->later([item, success, error = std::move(error)](TQUploading& queue) {
            queue.handlePreparation(item, success, error);
        });
    });
    return true;
}

std::optional<Status> TQUploading::takeRetry(const std::string& uploadIdentifier) {
    // operator[] creates a zero count on first use. The first call gives 1 and uploadRetryingOnce,
    // and each later call below the limit gives uploadRetryingTwice. Once the count reaches
    // kMaximumRetries, nothing is returned and the count stops growing.
    int& count = retries_[uploadIdentifier];
    if (count >= kMaximumRetries) return std::nullopt;
    ++count;
    return count == 1 ? Status::uploadRetryingOnce : Status::uploadRetryingTwice;
}

void TQUploading::handlePreparation(const std::shared_ptr<TQUploadingItem>& item, bool success,
                                    const std::optional<UploadError>& error) {
    if (!onAccessQueue("handlePreparation")) return;
    const std::string identifier = item->uploadIdentifier();
    const std::string destination = item->destinationUri();
    if (success) {
        TNLogger::shared().debug(UploadLogging::tqUploading, "successfully prepared image: {}",
                                 item->filePath().value_or(std::string()));
        const Status status = item->status();
        // Preparation may have left the item finished or pending. In that case no upload is sent,
        // and the item completes here at 1.
        if (!endsWithoutUpload(status)) {
            coordinator_->upload(item);
        } else {
            progress_.completeUpload(identifier, destination, status);
            uploadsInProgress_.erase(identifier);
            postProgress(item, status, 1.0f);
        }
    } else {
        const std::string message = error ? UploadFailure(*error).description() : std::string("nil");
        if (isEntityNotInMemory(error)) {
            // Tried again later, within the queue's own retry budget.
            item->update(takeRetry(identifier).value_or(Status::error), message);
            if (auto record = progress_.processing.find(identifier); record != progress_.processing.end()) {
                // The bytes sent are reset to 0 while the expected size is kept, so the totals
                // fall back for this item instead of dropping it.
                progress_.updateUpload(identifier, destination, 0, record->second.bytesExpected);
            }
            uploadsInProgress_.erase(identifier);
            uploadQueue_.push_back(item);
        } else {
            item->update(Status::error, message);
            progress_.completeUpload(identifier, destination, Status::error);
            uploadsInProgress_.erase(identifier);
        }
    }
    // This runs after every outcome, since each branch either freed a slot or requeued the item.
    processQueue();
}

void TQUploading::trackUpload(const std::shared_ptr<TQUploadingItem>& item) {
    if (!onAccessQueue("trackUpload")) return;
    const std::string identifier = item->uploadIdentifier();
    // An upload the coordinator reports but this queue never registered is adopted and takes a
    // slot, but it is not added to progress_.
    if (!uploadsByID_.contains(identifier)) {
        TNLogger::shared().notice(UploadLogging::tqUploading, "Reconnecting background upload: {}", identifier);
        uploadsByID_[identifier] = item;
        uploadsInProgress_.insert(identifier);
    }
    // The update is skipped when the item is already uploading.
    if (item->status() != Status::uploading) item->update(Status::uploading, std::nullopt);
}

// Reports hop onto the access queue holding the queue weakly: once its owner
// lets it go, late reports find nothing, and the queue goes on the owner's
// thread rather than on its own executor.
void TQUploading::uploadWillStart(const std::shared_ptr<TQUploadingItem>& item) {
    later([item](TQUploading& queue) { queue.trackUpload(item); });
}

void TQUploading::uploadDidProgress(const std::shared_ptr<TQUploadingItem>& item, std::int64_t bytesSent,
                                    std::int64_t totalBytes) {
    later([item, bytesSent, totalBytes](TQUploading& queue) {
        queue.trackUpload(item);
        queue.progress_.updateUpload(item->uploadIdentifier(), item->destinationUri(), bytesSent, totalBytes);
        // No fraction can be formed from a zero or unknown total, though the progress record has
        // already been updated.
        if (totalBytes <= 0) return;
        // For example, 512 of 1024 bytes gives 0.5, and 1024 of 1024 gives 1.0, which is reported
        // as 0.99.
        const float fraction = static_cast<float>(bytesSent) / static_cast<float>(totalBytes);
        // An item reaches 1 only when its reply has arrived.
        if (fraction > 0) queue.postProgress(item, item->status(), fraction >= 1.0f ? 0.99f : fraction);
    });
}

void TQUploading::uploadDidComplete(const std::shared_ptr<TQUploadingItem>& item, const UploadResponse& response) {
    later([item, response](TQUploading& queue) { queue.completeUpload(item, response); });
}

void TQUploading::completeUpload(const std::shared_ptr<TQUploadingItem>& item, const UploadResponse& response) {
    if (!onAccessQueue("uploadDidComplete")) return;
    auto& log = TNLogger::shared();
    trackUpload(item);
    const std::string identifier = item->uploadIdentifier();
    const std::string destination = item->destinationUri();
    // The slot is freed first, and only the retry branch takes it back.
    uploadsInProgress_.erase(identifier);
    auto endAs = [&](Status status, std::optional<std::string> message, float itemProgress) {
        item->update(status, std::move(message));
        // What the item holds now is what is accounted and told.
        const Status now = item->status();
        progress_.completeUpload(identifier, destination, now);
        postProgress(item, now, itemProgress);
    };
    switch (response.status) {
        case UploadResponse::Status::success:
            // A success without an album image URI can't be confirmed, so it ends as an error.
            if (response.albumImageUri) {
                log.notice(UploadLogging::tqUploading, "Upload success");
                endAs(Status::success, response.albumImageUri, 1.0f);
            } else {
                log.error(UploadLogging::tqUploading, "TQUploadResponse should provide a value");
                endAs(Status::error, std::string("Couldn't Verify Upload"), 0.0f);
            }
            break;
        case UploadResponse::Status::cancelled:
            log.notice(UploadLogging::tqUploading, "Upload cancelled");
            // A cancelled upload reports 1.0 for the item.
            endAs(Status::canceled, std::nullopt, 1.0f);
            break;
        case UploadResponse::Status::retriableError:
            if (auto retry = takeRetry(identifier)) {
                log.notice(UploadLogging::tqUploading, "Retrying Upload");
                item->update(*retry, std::nullopt);
                // This notice is the only one that carries the retry status, because startUpload
                // then moves the item to preparing.
                postProgress(item, item->status(), 0.0f);
                // The retry keeps the item's place among the running ones.
                uploadsInProgress_.insert(identifier);
                if (!startUpload(item)) uploadsInProgress_.erase(identifier);
            } else {
                // With no retries left, the item ends as an error with the response's failure
                // text.
                endAs(Status::error, failureMessage(response), 0.0f);
            }
            break;
        case UploadResponse::Status::terminalError:
            endAs(Status::error, failureMessage(response), 0.0f);
            log.error(UploadLogging::tqUploading, "Upload Failed with error message: {}",
                      response.error ? response.error->description() : std::string("nil"));
            break;
    }
    processQueue();
}

void TQUploading::cancelUpload(const std::string& uploadIdentifier) {
    if (!onAccessQueue("cancelUpload")) return;
    // Only ids this queue counts as running are passed to the coordinator to cancel.
    if (uploadsInProgress_.contains(uploadIdentifier) && coordinator_) coordinator_->cancelUpload(uploadIdentifier);
    // An upload already counted complete keeps its status, so a late cancel cannot overwrite a
    // success or an error.
    if (progress_.completed.contains(uploadIdentifier)) return;
    auto found = uploadsByID_.find(uploadIdentifier);
    if (found == uploadsByID_.end()) return;
    // Neither uploadsInProgress_ nor uploadQueue_ is changed here.
    found->second->update(Status::canceled, std::nullopt);
    progress_.completeUpload(uploadIdentifier, found->second->destinationUri(), Status::canceled);
}

void TQUploading::removeUpload(const std::string& uploadIdentifier) {
    if (!onAccessQueue("removeUpload")) return;
    auto found = uploadsByID_.find(uploadIdentifier);
    if (found == uploadsByID_.end()) return;
    auto item = found->second;
    uploadsByID_.erase(found);
    progress_.removeUpload(uploadIdentifier, item->destinationUri());
    uploadsInProgress_.erase(uploadIdentifier);
    // The item also leaves the waiting deque, so a removed item is never started.
    std::erase_if(uploadQueue_, [&](const auto& waiting) { return waiting->uploadIdentifier() == uploadIdentifier; });
    // Dropping the count lets the same id start with a fresh retry budget if it is added again.
    retries_.erase(uploadIdentifier);
    postUploadingStateChanged();
    // A place may have come free.
    processQueue();
}

void TQUploading::pausedDidChange() {
    if (!onAccessQueue("pausedDidChange")) return;
    if (coordinator_) {
        // Suspend or resume is chosen from paused_ as it stands when the block runs on the
        // coordinator's upload queue, not from its value when the block was posted.
        coordinator_->runOnUploadQueue([this] {
            if (paused_) {
                coordinator_->suspend();
            } else {
                coordinator_->resume();
            }
        });
    }
    postUploadingStateChanged();
}

void TQUploading::postProgress(const std::shared_ptr<TQUploadingItem>& item, Status status, float itemProgress) {
    const std::string destination = item->destinationUri();
    // Each notice carries fresh totals for the whole queue and for the item's destination. The
    // item's error message is never filled in here.
    ProgressInfo::post(std::make_shared<ProgressInfo>(progress_.totalProgress(), destination,
                                                      progress_.progressForDestination(destination),
                                                      item->uploadIdentifier(), status, itemProgress, std::nullopt));
    // Every progress notice is followed by a state-changed notice.
    postUploadingStateChanged();
}

}  // namespace tolvane
