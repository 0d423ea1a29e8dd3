/*
 * Runs one duplicate check as an asynchronous operation. main() resolves the album node id and
 * asks the file's MD5 provider for a digest. The provider's callback hands the digest to
 * checkWithMD5, which builds the query and sends the image-signature request, and deliver() then
 * stores the parsed outcome and finishes. Everything read from other threads (request, asked MD5,
 * result, run counter) sits behind one mutex. Each asynchronous step carries the run number it
 * began under, and reset() advances that number, so digests and replies from an earlier run change
 * nothing.
 */
#include "api/duplicates/detect_duplicate_file_operation.h"

#include <utility>

#include "api/api_logging.h"
#include "api/duplicates/image_signature_request.h"
#include "api/tq_api_paths.h"

namespace tolvane {

// Built through shared_ptr because main() needs shared_from_this(); the constructor is private, so
// operations come from these two factories.
std::shared_ptr<DetectDuplicateFileOperation> DetectDuplicateFileOperation::make(
    FileToCheck file, std::string containerNodeID, std::shared_ptr<TQAPIManagerProtocol> apiManager, OperationInfo info,
    RunnableConditions allowedConditions) {
    std::shared_ptr<DetectDuplicateFileOperation> operation(
        new DetectDuplicateFileOperation(std::move(file), std::move(containerNodeID), nullptr, std::move(apiManager)));
    operation->setInfo(std::move(info));
    operation->setAllowedConditions(std::move(allowedConditions));
    return operation;
}

std::shared_ptr<DetectDuplicateFileOperation> DetectDuplicateFileOperation::make(
    FileToCheck file, std::shared_ptr<NodeProvider> containerNodeProvider,
    std::shared_ptr<TQAPIManagerProtocol> apiManager, OperationInfo info, RunnableConditions allowedConditions) {
    std::shared_ptr<DetectDuplicateFileOperation> operation(new DetectDuplicateFileOperation(
        std::move(file), std::nullopt, std::move(containerNodeProvider), std::move(apiManager)));
    operation->setInfo(std::move(info));
    operation->setAllowedConditions(std::move(allowedConditions));
    return operation;
}

DetectDuplicateFileOperation::DetectDuplicateFileOperation(FileToCheck file, std::optional<std::string> containerNodeID,
                                                           std::shared_ptr<NodeProvider> containerNodeProvider,
                                                           std::shared_ptr<TQAPIManagerProtocol> apiManager)
    : file_(std::move(file)),
      containerNodeID_(std::move(containerNodeID)),
      containerNodeProvider_(std::move(containerNodeProvider)),
      apiManager_(std::move(apiManager)) {}

std::optional<DetectDuplicateFileOperation::Outcome> DetectDuplicateFileOperation::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

TQAPIRequestPtr DetectDuplicateFileOperation::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

std::optional<std::string> DetectDuplicateFileOperation::askedMD5() const {
    std::lock_guard lock(mutex_);
    return askedMD5_;
}

// A given id wins over the provider; with neither, or a provider whose node is not there yet,
// main() fails the check as missingContainerNode.
std::optional<std::string> DetectDuplicateFileOperation::resolveContainerNodeID() const {
    if (containerNodeID_) return containerNodeID_;
    if (!containerNodeProvider_) return std::nullopt;
    auto node = containerNodeProvider_->node();
    if (!node) return std::nullopt;
    return node->nodeID();
}

// Both early failures finish synchronously, before any digest is asked for; otherwise main()
// returns right after asking, and the operation stays executing until a callback finishes it.
void DetectDuplicateFileOperation::main() {
    auto& log = TNLogger::shared();
    auto nodeID = resolveContainerNodeID();
    if (!nodeID) {
        log.error(APILogging::detectDuplicateOperation, "Missing node for duplicate file check.");
        finishWith(Outcome::failure(OperationError{OperationError::Kind::missingContainerNode, std::nullopt}));
        return;
    }
    if (!file_.fileMD5Provider) {
        log.error(APILogging::detectDuplicateOperation, "Error retrieving MD5 for duplicate file check.");
        finishWith(Outcome::failure(OperationError{OperationError::Kind::missingMD5, std::nullopt}));
        return;
    }

    // Held weakly so a pending digest callback does not keep the operation alive; `run` ties the
    // callback to this run, so a reset() in between turns it into a no-op.
    std::weak_ptr<DetectDuplicateFileOperation> weakSelf =
        std::static_pointer_cast<DetectDuplicateFileOperation>(shared_from_this());
    file_.fileMD5Provider->md5([weakSelf, nodeID = *nodeID, run = currentRun()](const ProviderResult<std::string>& md5) {
        auto self = weakSelf.lock();
        // A check reset meanwhile sends nothing: its next run asks for the
        // digest again. A cancelled one sends nothing and keeps no outcome;
        // it finishes here in case the cancel came while start() was still
        // under way, too early to finish it (finishing twice is harmless).
        if (!self || self->currentRun() != run) return;
        if (self->isCancelled()) {
            self->finish();
            return;
        }
        if (!md5) {
            TNLogger::shared().error(APILogging::detectDuplicateOperation,
                                     "Error retrieving MD5 for duplicate file check.");
            self->finishWith(Outcome::failure(OperationError{OperationError::Kind::missingMD5, md5.error()}));
            return;
        }
        self->checkWithMD5(nodeID, md5.value(), run);
    });
}

// The digest is recorded before sending, so askedMD5() shows it while the reply is pending; the
// search scope is the album's node path built from nodeID, with no action.
void DetectDuplicateFileOperation::checkWithMD5(const std::string& nodeID, const std::string& md5,
                                                std::uint64_t run) {
    TNLogger::shared().notice(APILogging::detectDuplicateOperation, "Checking for duplicate file: {}",
                              file_.fileIdentifier);
    {
        std::lock_guard lock(mutex_);
        askedMD5_ = md5;
    }
    TQAPI::DuplicateCheckQuery query{
        .fileIdentifier = file_.fileIdentifier,
        .filename = file_.filename,
        .md5 = md5,
        .username = file_.username,
        .searchScopeURI = TQAPI::buildPath(TQAPIEndpoint::node, std::vector<std::string>{nodeID}, std::nullopt),
    };
    std::weak_ptr<DetectDuplicateFileOperation> weakSelf =
        std::static_pointer_cast<DetectDuplicateFileOperation>(shared_from_this());
    // Held before it is sent: whoever reads this check's result reads the
    // reply's status through it (a refused sign-in), and a reply answered
    // at once can finish the check before checkForDuplicate returns.
    auto sent = TQAPI::checkForDuplicate(
        query, *apiManager_,
        [weakSelf, run](const DuplicateCheckResult& outcome) {
            if (auto self = weakSelf.lock()) self->deliver(outcome, run);
        },
        [this](const TQAPIRequestPtr& request) {
            std::lock_guard lock(mutex_);
            request_ = request;
        });
    // A cancel() that came before the request was stored could not reach it.
    if (sent && isCancelled()) sent->cancel();
}

void DetectDuplicateFileOperation::deliver(Outcome outcome, std::uint64_t run) {
    if (currentRun() != run) return;
    if (isCancelled()) {
        finish();  // the outcome is dropped, but the check must end
        return;
    }
    finishWith(std::move(outcome));
}

std::uint64_t DetectDuplicateFileOperation::currentRun() const {
    std::lock_guard lock(mutex_);
    return run_;
}

void DetectDuplicateFileOperation::finishWith(Outcome outcome) {
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(outcome);
    }
    finish();
}

// Outside the executing state only the base cancel runs; while executing, finish() leaves result_
// empty, and the cancelled request's later reply is dropped by deliver's isCancelled check.
void DetectDuplicateFileOperation::cancel() {
    AsynchronousOperation::cancel();
    if (state() != OperationState::executing) return;
    if (auto inFlight = request()) inFlight->cancel();
    finish();
}

// ++run_ happens in the same locked step that clears result_, so a late reply for the old run
// cannot write a result after the clear: deliver sees a different run. The request is cancelled
// only after the lock is released.
void DetectDuplicateFileOperation::reset() {
    TQAPIRequestPtr inFlight;
    {
        std::lock_guard lock(mutex_);
        inFlight = std::move(request_);
        request_.reset();
        askedMD5_.reset();
        result_.reset();
        ++run_;
    }
    if (inFlight) inFlight->cancel();
    setRetryCount(0);
    setRuntime(std::nullopt);
    setState(OperationState::finished);
    setState(OperationState::ready);
}

}  // namespace tolvane
