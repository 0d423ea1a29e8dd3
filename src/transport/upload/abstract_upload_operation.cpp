#include "transport/upload/abstract_upload_operation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/files/file_identity.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
ClientError fileError(const std::string& description) {
    return ClientError::url(URLErrorCode::fileDoesNotExist, description);
}

// Whether `file` was written to while it was sent: the transfer saw it and
// withheld the body's end, or the file is another version now.
bool changedWhileSent(const SessionResponse& response, const FileIdentity& before, const std::filesystem::path& file) {
    if (response.error && response.error->is(URLErrorCode::bodyFileChanged)) return true;
    try {
        requireUnchangedFile(before, file);
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}
}  // namespace

AbstractUploadOperation::AbstractUploadOperation(std::shared_ptr<UploadDestinationProvider> destinationProvider,
                                                 std::string destinationFilename,
                                                 std::shared_ptr<TNSDKSessionManager> urlSession, OperationInfo info,
                                                 RunnableConditions allowedConditions, TQAPI::UploadType uploadType)
    : destinationProvider_(std::move(destinationProvider)),
      destinationFilename_(std::move(destinationFilename)),
      urlSession_(std::move(urlSession)),
      uploadType_(uploadType) {
    setInfo(std::move(info));
    setAllowedConditions(std::move(allowedConditions));
}

std::optional<AbstractUploadOperation::Outcome> AbstractUploadOperation::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::shared_ptr<TNSessionTask> AbstractUploadOperation::sessionUploadTask() const {
    std::lock_guard lock(mutex_);
    return sessionUploadTask_;
}

std::optional<URLRequest> AbstractUploadOperation::uploadRequest() const {
    std::lock_guard lock(mutex_);
    return request_;
}

ObserverToken AbstractUploadOperation::addProgressObserver(ProgressObserver observer) {
    std::lock_guard lock(observersMutex_);
    ObserverToken token = nextObserverToken_++;
    progressObservers_.emplace(token, std::make_shared<ProgressObserver>(std::move(observer)));
    return token;
}

void AbstractUploadOperation::removeProgressObserver(ObserverToken token) {
    std::lock_guard lock(observersMutex_);
    progressObservers_.erase(token);
}

void AbstractUploadOperation::setProgress(double value, bool announce) {
    progress_ = value;
    if (!announce) return;
    std::vector<std::shared_ptr<ProgressObserver>> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : progressObservers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)(value);
}

std::uint64_t AbstractUploadOperation::currentRun() const {
    std::lock_guard lock(mutex_);
    return run_;
}

void AbstractUploadOperation::finishWith(std::optional<Outcome> outcome, std::uint64_t run) {
    {
        std::lock_guard lock(mutex_);
        if (run_ != run) return;  // a reset began another run: this outcome is stale
        // A cancelled operation ends without an outcome.
        if (!isCancelled()) result_ = std::move(outcome);
    }
    finish();
}

std::shared_ptr<TNSessionTask> AbstractUploadOperation::takeLiveTask() {
    std::lock_guard lock(mutex_);
    if (!sessionUploadTask_) return nullptr;
    TaskState state = sessionUploadTask_->state();
    if (state != TaskState::running && state != TaskState::suspended) return nullptr;  // ending already: keep it
    return std::exchange(sessionUploadTask_, nullptr);
}

void AbstractUploadOperation::setBeforeTransferForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeTransferForTesting_ = std::move(hook);
}

void AbstractUploadOperation::main() {
    const std::uint64_t run = currentRun();
    auto destination = destinationProvider_ ? destinationProvider_->uploadDestination() : std::nullopt;
    if (!destination) {
        TNLogger::shared().error(UploadLogging::uploadOperation, "Missing upload destination.");
        finishWith(Outcome::failure(UploadFailure::missingUploadDestination()), run);
        return;
    }
    // The completion keeps the operation alive until the content arrives.
    auto self = std::static_pointer_cast<AbstractUploadOperation>(shared_from_this());
    prepareUploadContent([self, destination = *destination, run](ContentResult content) {
        if (self->currentRun() != run) return;
        if (self->isCancelled()) {
            // A cancel that came while start() was under way could not finish
            // the operation yet; finishing again is harmless.
            self->releaseUploadContent();
            self->finish();
            return;
        }
        if (auto* failure = std::get_if<UploadFailure>(&content)) {
            self->finishWith(Outcome::failure(std::move(*failure)), run);
            return;
        }
        self->run(std::move(std::get<UploadContentType>(content)), destination, run);
    });
}

void AbstractUploadOperation::run(UploadContentType content, const UploadDestination& destination, std::uint64_t run) {
    auto& log = TNLogger::shared();
    log.notice(UploadLogging::uploadOperation, "Running upload operation...");

    auto built = TQAPI::makeUploadRequest(destination, destinationFilename_, uploadType_);
    if (auto* error = std::get_if<TQAPI::UploadError>(&built)) {
        if (*error == TQAPI::UploadError::invalidDestinationFilename) {
            log.error(UploadLogging::uploadOperation, "Invalid destination filename for upload: {}",
                      destinationFilename_);
        } else {
            log.error(UploadLogging::uploadOperation, "Failed to create upload request: {}", TQAPI::description(*error));
        }
        releaseUploadContent();
        finishWith(Outcome::failure(UploadFailure::requestCreationFailure()), run);
        return;
    }
    URLRequest request = std::move(std::get<URLRequest>(built));

    // Which version of the file is sent: compared again when the transfer
    // ends, so a file written to meanwhile is not reported as uploaded.
    std::optional<std::filesystem::path> file;
    std::optional<FileIdentity> before;
    if (auto* path = std::get_if<std::filesystem::path>(&content)) {
        file = *path;
        // The session digests the body only where this is not the version sent.
        request.httpBodyFileDigest = knownContentDigest();
        try {
            before = fileIdentityAt(*path);
        } catch (const std::system_error& error) {
            releaseUploadContent();
            finishWith(Outcome::failure(UploadError::network(fileError(error.what()))), run);
            return;
        }
    } else {
        const auto& bytes = std::get<std::vector<std::uint8_t>>(content);
        request.httpBody = std::string(bytes.begin(), bytes.end());
    }
    const std::int64_t bodySize = before ? static_cast<std::int64_t>(before->size)
                                         : static_cast<std::int64_t>(request.httpBody ? request.httpBody->size() : 0);
    // A first hop that takes the body whole at once leaves nothing moving
    // while it carries it on: the reply wait covers that crossing.
    const auto bodyBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(bodySize, 0));
    request.timeoutInterval = static_cast<double>(TQAPI::uploadReplyLimit(bodyBytes).count());
    {
        std::lock_guard lock(mutex_);
        request_ = request;
    }

    auto self = std::static_pointer_cast<AbstractUploadOperation>(shared_from_this());
    auto onResponse = [self, run, file, before, bodySize](const SessionResponse& response) {
        // Asked however the transfer ended: a transfer that broke off may
        // still have left an image of what was read at the service, and its
        // reply, when one came, names it.
        if (file && before && !self->isCancelled() && changedWhileSent(response, *before, *file)) {
            SessionResponse changed = response;
            if (!changed.error) changed.error = fileError("the file changed while it was sent");
            self->handleTaskCompletion(changed, run, bodySize, true);
            return;
        }
        self->handleTaskCompletion(response, run, bodySize);
    };
    std::weak_ptr<AbstractUploadOperation> weak = self;
    auto onProgress = [weak, run](std::int64_t, std::int64_t sent, std::int64_t total) {
        auto operation = weak.lock();
        if (!operation || total <= 0 || operation->currentRun() != run) return;
        operation->setProgress(static_cast<double>(sent) / static_cast<double>(total), true);
    };
    // Made suspended, whatever the session does with its tasks: the
    // transfer starts below, once the task is stored where a stop finds it,
    // so a stop that comes first sends nothing and says so truly.
    std::shared_ptr<TNSessionTask> task =
        file ? urlSession_->uploadTask(request, *file, destinationFilename_, onResponse, onProgress, TaskStart::suspended)
             : urlSession_->uploadTask(request, destinationFilename_, onResponse, onProgress, TaskStart::suspended);
    if (!task) {
        releaseUploadContent();
        finishWith(Outcome::failure(UploadError::network(fileError("the file to upload is gone"))), run);
        return;
    }

    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = beforeTransferForTesting_;
    }
    if (hook) hook();

    bool start = false;
    {
        // cancel() marks the operation cancelled before it takes this lock:
        // either it is seen here and the transfer never starts, or the task
        // is stored first and cancel() finds and cancels it.
        std::lock_guard lock(mutex_);
        if (!isCancelled() && run_ == run) {
            sessionUploadTask_ = task;
            bodyTask_ = task;
            start = true;
        }
    }
    if (start) {
        task->resume();
    } else {
        task->cancel();  // never started: its handler reports the cancellation and releases the content
    }
}

void AbstractUploadOperation::handleTaskCompletion(const SessionResponse& response, std::uint64_t run,
                                                   std::int64_t bodySize, bool fileChanged) {
    releaseUploadContent();
    if (currentRun() != run) return;
    if (isCancelled()) {
        finish();  // already finished by cancel(), unless it came too early to
        return;
    }
    UploadResponse decoded = UploadResponse::decode(response.responseData, response.error);
    if (decoded.status != UploadResponse::Status::success && !response.error && response.urlResponse &&
        response.urlResponse->statusCode == 401) {
        // The sign-in is refused, whatever the body says: no retry gets
        // past that until the person signs in again.
        decoded.status = UploadResponse::Status::terminalError;
        auto refused = UploadError::credentialRefused();
        refused.notSent = response.urlResponse->answeredWithoutSending;
        decoded.error = UploadFailure(std::move(refused));
    }
    if (decoded.status == UploadResponse::Status::success) {
        setProgress(1.0, false);
        finishWith(Outcome::success(std::move(decoded)), run);
        return;
    }
    setProgress(0.0, false);
    UploadFailure failure = decoded.error.value_or(UploadFailure(UploadError::notVerifiable()));
    if (auto* transport = std::get_if<UploadError>(&failure.value);
        transport && (transport->kind == UploadError::Kind::network || transport->kind == UploadError::Kind::notVerifiable)) {
        // A reply that broke off after the whole body went out: the service
        // may well have stored the file. A body that could not be read to
        // its end did not go out whole.
        const bool bodyUnread = response.error && response.error->is(URLErrorCode::fileDoesNotExist);
        transport->fileChanged = fileChanged;
        if (fileChanged) {
            // What the service made of the bytes it got: the file's next
            // version replaces it rather than going up beside it.
            const UploadResponse answered = UploadResponse::decode(response.responseData, std::nullopt);
            if (answered.status == UploadResponse::Status::success) transport->storedImageUri = answered.imageUri;
        }
        transport->bodyDelivered =
            !bodyUnread && response.metrics && response.metrics->requestBodyBytesSent >= bodySize;
        if (fileChanged && !transport->storedImageUri && transport->bodyDelivered) {
            transport->sentFileMD5 = response.sentFileMD5;
        }
    }
    if (decoded.status == UploadResponse::Status::terminalError) failure = UploadFailure::terminal(std::move(failure));
    finishWith(Outcome::failure(std::move(failure)), run);
}

void AbstractUploadOperation::cancel() {
    AsynchronousOperation::cancel();
    if (auto task = takeLiveTask()) task->cancel();
    if (state() == OperationState::executing) finish();
}

void AbstractUploadOperation::noteBodyGone(BodyGone gone) {
    BodyGone known = bodyWentEarlier_.load();
    while (static_cast<int>(gone) > static_cast<int>(known) && !bodyWentEarlier_.compare_exchange_weak(known, gone)) {
    }
}

BodyGone AbstractUploadOperation::cancelAndTellHowMuchOfBodyWent() {
    // Marked cancelled first: a run that has not stored its task yet sees
    // it under the lock and never starts the transfer.
    AsynchronousOperation::cancel();
    std::shared_ptr<TNSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = bodyTask_;
    }
    if (task) noteBodyGone(task->stopBody());
    cancel();
    return bodyWentEarlier_.load();
}

void AbstractUploadOperation::reset() {
    std::shared_ptr<TNSessionTask> live = takeLiveTask();
    {
        std::lock_guard lock(mutex_);
        if (bodyTask_) noteBodyGone(bodyTask_->stopBody());
        bodyTask_.reset();
        ++run_;
        result_.reset();
        request_.reset();
        sessionUploadTask_.reset();
    }
    if (live) live->cancel();
    progress_ = 0.0;
    setRetryCount(0);
    setRuntime(std::nullopt);
    setState(OperationState::finished);
    setState(OperationState::ready);
}

}  // namespace tolvane
