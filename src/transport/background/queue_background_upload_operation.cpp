/*
 * Runs one queued background upload. main reads the destination and asks the file provider for the
 * file. fileArrived then builds the request and has the session manager make and record the task,
 * starts it, and finishes with the task or an error as its result. A run counter, raised by reset,
 * lets finishWith and fileArrived recognise answers from an earlier run. One mutex guards the
 * stored task, the result and the counter, and orders cancel against making the task.
 */
#include "transport/background/queue_background_upload_operation.h"

#include <atomic>

#include "core/logging/tn_logger.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

// Each kind gives its name with the detail it carries; a failedToCreateUploadTask with no session
// error gives only the prefix.
std::string QueueBackgroundUploadError::description() const {
    switch (kind) {
        case Kind::failedToCreateUploadTask:
            return std::string("failedToCreateUploadTask: ") +
                   (sessionError ? BackgroundUploadSessionException(*sessionError).what() : "");
        case Kind::missingUploadFile: return "missingUploadFile: " + fileError.message();
        case Kind::missingUploadDestination: return "missingUploadDestination";
        case Kind::invalidParameter: return errorDescription(NetworkError::invalidParameter);
    }
    // Reached only for a kind value outside the four enumerators, which gives an empty text.
    return {};
}

std::shared_ptr<QueueBackgroundUploadOperation> QueueBackgroundUploadOperation::make(
    std::shared_ptr<FileURLProvider> fileProvider, std::shared_ptr<UploadDestinationProvider> destinationProvider,
    std::string destinationFilename, std::shared_ptr<BackgroundUploadSessionManager> session,
    std::string uploadIdentifier, OperationInfo info, RunnableConditions allowedConditions,
    TQAPI::UploadType uploadType) {
    // The constructor is private and the object is made into a shared_ptr here, so main can later
    // take shared_from_this for the file callback.
    return std::shared_ptr<QueueBackgroundUploadOperation>(new QueueBackgroundUploadOperation(
        std::move(fileProvider), std::move(destinationProvider), std::move(destinationFilename), std::move(session),
        std::move(uploadIdentifier), std::move(info), std::move(allowedConditions), uploadType));
}

QueueBackgroundUploadOperation::QueueBackgroundUploadOperation(
    std::shared_ptr<FileURLProvider> fileProvider, std::shared_ptr<UploadDestinationProvider> destinationProvider,
    std::string destinationFilename, std::shared_ptr<BackgroundUploadSessionManager> session,
    std::string uploadIdentifier, OperationInfo info, RunnableConditions allowedConditions,
    TQAPI::UploadType uploadType)
    : fileProvider_(std::move(fileProvider)),
      destinationProvider_(std::move(destinationProvider)),
      destinationFilename_(std::move(destinationFilename)),
      session_(std::move(session)),
      uploadIdentifier_(std::move(uploadIdentifier)),
      uploadType_(uploadType) {
    setInfo(std::move(info));
    setAllowedConditions(std::move(allowedConditions));
}

std::optional<QueueBackgroundUploadOperation::Outcome> QueueBackgroundUploadOperation::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::shared_ptr<TNSessionTask> QueueBackgroundUploadOperation::sessionUploadTask() const {
    std::lock_guard lock(mutex_);
    return sessionUploadTask_;
}

// Stores the outcome and finishes only if no reset has happened since this run began. For example,
// main reads run 0, reset raises run_ to 1, and a late failure carrying 0 is dropped without
// finishing.
void QueueBackgroundUploadOperation::finishWith(std::optional<Outcome> outcome, std::uint64_t run) {
    {
        std::lock_guard lock(mutex_);
        if (run_ != run) return;  // a reset began another run
        result_ = std::move(outcome);
    }
    finish();
}

void QueueBackgroundUploadOperation::main() {
    // The run is read once at the start; every later step carries this value to tell whether a
    // reset has begun another run.
    std::uint64_t run = 0;
    {
        std::lock_guard lock(mutex_);
        run = run_;
    }
    // A missing provider and a provider with no destination both end as missingUploadDestination,
    // before the file is asked for.
    auto destination = destinationProvider_ ? destinationProvider_->uploadDestination() : std::nullopt;
    if (!destination) {
        TNLogger::shared().error(UploadLogging::uploadOperation, "Missing upload destination.");
        QueueBackgroundUploadError error;
        error.kind = QueueBackgroundUploadError::Kind::missingUploadDestination;
        finishWith(Outcome::failure(error), run);
        return;
    }
    // With no file provider there is nothing to ask, so the error is built here with a
    // no-such-file code.
    if (!fileProvider_) {
        QueueBackgroundUploadError error;
        error.kind = QueueBackgroundUploadError::Kind::missingUploadFile;
        error.fileError = std::make_error_code(std::errc::no_such_file_or_directory);
        finishWith(Outcome::failure(error), run);
        return;
    }
    // The callback holds this shared pointer, which keeps the operation alive until the provider
    // answers.
    auto self = std::static_pointer_cast<QueueBackgroundUploadOperation>(shared_from_this());
    // A provider that answers twice must not make two tasks.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    fileProvider_->fileURL([self, destination = *destination, run, answered](ProviderResult<std::filesystem::path> file) {
        // exchange returns the previous value, so only the first answer sees false and goes on;
        // any later answer returns at once.
        if (answered->exchange(true)) return;
        self->fileArrived(file, destination, run);
    });
}

void QueueBackgroundUploadOperation::fileArrived(const ProviderResult<std::filesystem::path>& file,
                                                 const UploadDestination& destination, std::uint64_t run) {
    if (isCancelled()) {
        // Cancelled while the file was on its way: no task; cancel() may have
        // finished the operation already, and finishing is final.
        finish();
        return;
    }
    // A failed provider result passes its own error code into missingUploadFile.
    if (!file) {
        QueueBackgroundUploadError error;
        error.kind = QueueBackgroundUploadError::Kind::missingUploadFile;
        error.fileError = file.error();
        finishWith(Outcome::failure(error), run);
        return;
    }
    TNLogger::shared().notice(UploadLogging::uploadOperation, "Queuing background upload operation for [{}]...",
                              destinationFilename_);
    // The builder returns a variant; any alternative other than URLRequest ends as
    // invalidParameter.
    auto built = TQAPI::makeUploadRequest(destination, destinationFilename_, uploadType_);
    if (!std::holds_alternative<URLRequest>(built)) {
        QueueBackgroundUploadError error;
        error.kind = QueueBackgroundUploadError::Kind::invalidParameter;
        finishWith(Outcome::failure(error), run);
        return;
    }
    std::shared_ptr<TNSessionTask> task;
    {
        // cancel() marks the operation before it takes this lock: either the
        // mark is seen here and no task is made, or the task is stored first
        // and cancel() reaches it.
        std::lock_guard lock(mutex_);
        // A reset since main read its run also stops the task from being made; the operation still
        // reaches finish below.
        if (isCancelled() || run_ != run) {
            // fall through to finish below without a task
        } else {
            // uploadTask throws for a missing file or for an equal recorded request; the
            // exception's error becomes the result and no task is stored.
            try {
                task = session_->uploadTask(std::get<URLRequest>(built), file.value(), uploadIdentifier_);
            } catch (const BackgroundUploadSessionException& exception) {
                QueueBackgroundUploadError error;
                error.kind = QueueBackgroundUploadError::Kind::failedToCreateUploadTask;
                error.sessionError = exception.error();
                result_ = Outcome::failure(error);
            }
            if (task) {
                sessionUploadTask_ = task;
                result_ = Outcome::success(task);
            }
        }
    }
    // The manager only records the task, so it is started here, after the lock is released.
    if (task) task->resume();
    finish();
}

// The base cancel marks the operation first. Only an operation in the executing state goes on to
// cancel its stored task and finish; otherwise it returns after the mark.
void QueueBackgroundUploadOperation::cancel() {
    AsynchronousOperation::cancel();
    if (state() != OperationState::executing) return;
    std::shared_ptr<TNSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        task = sessionUploadTask_;
    }
    if (task) task->cancel();
    finish();
}

// Raising run_ under the lock makes finishWith and fileArrived's check ignore answers still in
// flight from the old run; the old task is cancelled after the lock is released.
void QueueBackgroundUploadOperation::reset() {
    std::shared_ptr<TNSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        ++run_;
        task = std::exchange(sessionUploadTask_, nullptr);
        result_.reset();
    }
    if (task) task->cancel();
    setRetryCount(0);
    setRuntime(std::nullopt);
    setState(OperationState::finished);
    setState(OperationState::ready);
}

}  // namespace tolvane
