/*
 * Bridges queue items to the network scheduler and the background session. upload() runs on the
 * coordinator's serial executor: it skips an identifier that already has a live operation or
 * session task, reports a missing file straight to the delegate as a completion, and otherwise
 * adds one QueueBackgroundUploadOperation tagged with backgroundUploadIdentifier(), whose
 * before-start and completion blocks report back. Session reports name only an upload identifier
 * and are turned into items through the item provider before reaching the delegate. suspend() and
 * resume() set the state later upload() calls read, and hold or release existing operations and
 * tasks.
 */
#include "transport/queue/upload_session_coordinator.h"

#include <thread>

#include "core/identity/tq_system_utils.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
// A report of the item's end for an operation that made no task.
UploadResponse endWithoutTask(const QueueBackgroundUploadOperation& operation) {
    // No result at all is reported as a URL cancellation; otherwise the error's kind and
    // description go into a ClientError under the operation's identifier domain, with no response
    // body.
    auto result = operation.result();
    if (!result) return UploadResponse::decode(std::nullopt, ClientError::url(URLErrorCode::cancelled, "cancelled"));
    return UploadResponse::decode(
        std::nullopt, ClientError{QueueBackgroundUploadOperation::kIdentifier,
                                  static_cast<int>(result->error().kind),
                                  {{"description", result->error().description()}}});
}
}  // namespace

const std::string& backgroundUploadIdentifier() {
    // Built once, on first use; the static local's initialisation makes that first call safe from
    // any thread.
    static const std::string identifier = TQSystemUtils::hostAppBundleIdentifier() + ".uploading";
    return identifier;
}

std::shared_ptr<TQUploadSessionCoordinator> TQUploadSessionCoordinator::make(
    std::shared_ptr<TQUploadingItemProvider> itemProvider, std::shared_ptr<NetworkManager> networkManager,
    std::shared_ptr<BackgroundUploadSessionManager> sessionManager) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<TQUploadSessionCoordinator> coordinator(
        new TQUploadSessionCoordinator(std::move(itemProvider), std::move(networkManager)));
    // A manager handed in is used unchanged; the coordinator does not make itself its delegate.
    if (sessionManager) {
        coordinator->sessionMgr_ = std::move(sessionManager);
    } else {
        auto configuration = makeBackgroundSessionConfiguration(backgroundUploadIdentifier());
        configuration.sharedContainerIdentifier = TQSystemUtils::appGroupIdentifier();
        // The made manager is given the coordinator, which is why the shared_ptr must exist before
        // this step.
        coordinator->sessionMgr_ = BackgroundUploadSessionManager::make(coordinator, std::move(configuration));
    }
    return coordinator;
}

TQUploadSessionCoordinator::TQUploadSessionCoordinator(std::shared_ptr<TQUploadingItemProvider> itemProvider,
                                                       std::shared_ptr<NetworkManager> networkManager)
    : itemProvider_(std::move(itemProvider)),
      networkManager_(std::move(networkManager)),
      uploadQueue_(std::make_unique<SerialExecutor>("TQUploadSessionCoordinator.upload")) {}

TQUploadSessionCoordinator::~TQUploadSessionCoordinator() {
    // On any other thread the executor is destroyed normally by the member destructor.
    if (uploadQueue_->isCurrent()) {
        // The last holder let go on the executor's own thread, which cannot
        // join itself: another thread waits for it.
        std::thread([queue = std::move(uploadQueue_)]() mutable { queue.reset(); }).detach();
    }
}

std::shared_ptr<TQUploadSessionCoordinatorDelegate> TQUploadSessionCoordinator::delegate() const {
    // The weak pointer yields null once the queue is gone, so later reports go nowhere; the mutex
    // guards against setDelegate racing reports from the session's executor.
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void TQUploadSessionCoordinator::setDelegate(std::weak_ptr<TQUploadSessionCoordinatorDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::vector<std::shared_ptr<QueueBackgroundUploadOperation>> TQUploadSessionCoordinator::liveOperations() const {
    auto operations = networkManager_->operationsOfType<QueueBackgroundUploadOperation>(
        QueueBackgroundUploadOperation::kIdentifier, OperationInfo{backgroundUploadIdentifier()});
    // A finished operation the scheduler has not let go yet holds nothing.
    std::erase_if(operations, [](const auto& operation) { return operation->isFinished(); });
    return operations;
}

std::size_t TQUploadSessionCoordinator::numberOfUploadsInProgress() const {
    return liveOperations().size() + sessionMgr_->uploadTaskCount();
}

void TQUploadSessionCoordinator::upload(const std::shared_ptr<TQUploadingItem>& item) {
    // sync makes the caller wait, which is why the body can capture by reference; the duplicate
    // check and the add run as one step, so two upload() calls cannot interleave between them.
    uploadQueue_->sync([&] {
        auto& log = TNLogger::shared();
        const std::string identifier = item->uploadIdentifier();
        bool exists = false;
        for (const auto& operation : liveOperations()) {
            if (operation->uploadIdentifier() == identifier) exists = true;
        }
        // A repeat is only logged, nothing is reported: the item waits for the existing work's
        // report.
        if (exists || sessionMgr_->hasUploadTask(identifier)) {
            log.notice(UploadLogging::tqUploading, "Upload for {} already exist.", item->filename());
            return;
        }
        const auto path = item->filePath();
        std::error_code error;
        // A missing path, a missing file or a failed check all go to the delegate as a completion,
        // synchronously on this executor, which the queue counts as a retriable failure.
        if (!path || !std::filesystem::exists(*path, error)) {
            if (auto target = delegate()) {
                target->uploadDidComplete(
                    item, UploadResponse::decode(std::nullopt, ClientError{"NSCocoaErrorDomain", 0,
                                                                           {{"description", "Upload file missing."}}}));
            }
            return;
        }
        auto operation = QueueBackgroundUploadOperation::make(
            std::make_shared<PlainFileURLProvider>(*path),
            std::make_shared<FixedUploadDestination>(UploadDestination::album(item->destinationUri(), true)),
            item->filename(), sessionMgr_, identifier, OperationInfo{backgroundUploadIdentifier()},
            RunnableConditions::defaultConditions(), TQAPI::UploadType::manual);
        // An operation made while suspended starts held, like those suspend() already held.
        if (state_ == State::suspended) operation->setDelayOperationStart(true);
        auto self = shared_from_this();
        // This block holds the coordinator strongly until the operation lets the block go.
        operation->setBeforeStartingMainBlock([self, item] {
            if (auto target = self->delegate()) target->uploadWillStart(item);
        });
        std::weak_ptr<TQUploadSessionCoordinator> weakSelf = self;
        std::weak_ptr<QueueBackgroundUploadOperation> weakOperation = operation;
        // The completion block holds both weakly: if the coordinator or the operation is already
        // gone, the end is dropped unreported.
        operation->setCompletionBlock([weakSelf, weakOperation, item] {
            auto coordinator = weakSelf.lock();
            auto ended = weakOperation.lock();
            if (coordinator && ended) coordinator->operationEnded(ended, item);
        });
        networkManager_->addOperation(operation);
    });
}

void TQUploadSessionCoordinator::operationEnded(const std::shared_ptr<QueueBackgroundUploadOperation>& operation,
                                                const std::shared_ptr<TQUploadingItem>& item) {
    auto result = operation->result();
    // Only an operation that made no task reports here, so the delegate hears of each end once.
    if (result && result->isSuccess()) return;  // the session reports on its task
    if (result && result->error().sessionError == BackgroundUploadSessionErrors::uploadAlreadyExist) {
        return;  // the task already recorded for the same request reports
    }
    if (auto target = delegate()) target->uploadDidComplete(item, endWithoutTask(*operation));
}

void TQUploadSessionCoordinator::cancelUpload(const std::string& uploadIdentifier) {
    uploadQueue_->sync([&] {
        // Matches both the tag and the identifier, so operations of this type with another tag are
        // untouched; the session's tasks are cancelled too, covering uploads already handed over.
        networkManager_->cancelOperationsOfType<QueueBackgroundUploadOperation>(
            QueueBackgroundUploadOperation::kIdentifier, [uploadIdentifier](QueueBackgroundUploadOperation& operation) {
                const auto info = operation.info();
                const auto* tag = std::get_if<std::string>(&info);
                return tag && *tag == backgroundUploadIdentifier() && operation.uploadIdentifier() == uploadIdentifier;
            });
        sessionMgr_->cancelUploadTasks(uploadIdentifier);
    });
}

void TQUploadSessionCoordinator::suspend() {
    // The state turns suspended before anything is held and active only after everything is
    // released, so it reads suspended whenever work may be held.
    state_ = State::suspended;
    for (const auto& operation : liveOperations()) operation->setDelayOperationStart(true);
    sessionMgr_->suspendAllUploadTasks();
}

void TQUploadSessionCoordinator::resume() {
    sessionMgr_->resumeAllUploadTasks();
    for (const auto& operation : liveOperations()) operation->setDelayOperationStart(false);
    state_ = State::active;
}

std::shared_ptr<TQUploadingItem> TQUploadSessionCoordinator::resolve(const std::string& uploadIdentifier) const {
    std::shared_ptr<TQUploadingItem> item;
    try {
        item = itemProvider_->item(uploadIdentifier);
    } catch (...) {
        // A provider that throws is treated as finding nothing: the miss is logged and the report
        // dropped.
        item = nullptr;  // the provider could not look: as if it found nothing
    }
    if (!item) {
        TNLogger::shared().error(UploadLogging::tqUploading, "Failed to resolve item for upload identifier: {}",
                                 uploadIdentifier);
    }
    return item;
}

void TQUploadSessionCoordinator::sessionUploadDidProgress(BackgroundUploadSessionManager&,
                                                          const std::string& uploadIdentifier, std::int64_t bytesSent,
                                                          std::int64_t totalBytes) {
    auto item = resolve(uploadIdentifier);
    // A report for an identifier the provider no longer knows stops here, after the log, and never
    // reaches the delegate.
    if (!item) return;
    if (auto target = delegate()) target->uploadDidProgress(item, bytesSent, totalBytes);
}

void TQUploadSessionCoordinator::sessionUploadDidComplete(BackgroundUploadSessionManager&,
                                                          const std::string& uploadIdentifier,
                                                          const UploadResponse& response) {
    auto item = resolve(uploadIdentifier);
    if (!item) return;
    if (auto target = delegate()) target->uploadDidComplete(item, response);
}

}  // namespace tolvane
