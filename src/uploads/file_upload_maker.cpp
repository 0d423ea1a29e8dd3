/*
 * Builds manual upload operations on the transport's file upload operation, and turns their
 * failures into the message and flags a manual upload row keeps. `make` picks a destination
 * provider, creates a manual-type FileUploadOperation on the maker's session, and wraps it in a
 * FileUploadHandle that forwards progress, cancellation and the result. The handle's outcome reads
 * the operation's result anew on each call. `uploadFailureDescription` and `isCredentialRefusal`
 * look through terminal wrappers to the failure inside them.
 */
#include "uploads/file_upload_maker.h"

#include "transport/upload/file_upload_operation.h"
#include "transport/upload/upload_session.h"
#include "uploads/in_flight.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {
namespace {

// Holds at most one progress observer on the operation, through its token.
class FileUploadHandle final : public ManualUploadOperation {
public:
    explicit FileUploadHandle(std::shared_ptr<FileUploadOperation> operation) : operation_(std::move(operation)) {}
    // The operation is shared and may outlive the handle, so the handler this handle registered is
    // taken off it here.
    ~FileUploadHandle() override {
        if (token_) operation_->removeProgressObserver(*token_);
    }

    std::shared_ptr<AsynchronousOperation> operation() const override { return operation_; }

    void setProgressHandler(std::function<void(double)> handler) override {
        // The earlier observer goes before the new one is added, so only the latest handler
        // receives progress.
        if (token_) operation_->removeProgressObserver(*token_);
        token_ = operation_->addProgressObserver(std::move(handler));
    }

    BodyGone cancelAndTellHowMuchOfBodyWent() override { return operation_->cancelAndTellHowMuchOfBodyWent(); }

    // Empty while the operation has no result; success carries the album image and image URIs from
    // the response.
    std::optional<ManualUploadOutcome> outcome() const override {
        auto result = operation_->result();
        if (!result) return std::nullopt;
        if (result->isSuccess()) {
            const auto& response = result->value();
            return ManualUploadOutcome::success({response.albumImageUri, response.imageUri});
        }
        // The failure's text and the in-flight readings of in_flight.h: credential refusal, an
        // image or bytes a changed send left, no copy left, and a whole body gone unanswered.
        return ManualUploadOutcome::failure({uploadFailureDescription(result->error()),
                                             isCredentialRefusal(result->error()),
                                             imageLeftByChangedSend(result->error()),
                                             bytesLeftByChangedSend(result->error()),
                                             leftNoCopy(result->error()),
                                             wholeBodyWentUnanswered(result->error())});
    }

private:
    std::shared_ptr<FileUploadOperation> operation_;
    std::optional<ObserverToken> token_;
};

// A gallery, or the image chosen later over it once the upload starts.
class GalleryOrLaterImage final : public UploadDestinationProvider {
public:
    GalleryOrLaterImage(std::string nodeUri, std::shared_ptr<LaterImageChoice> later)
        : nodeUri_(std::move(nodeUri)), later_(std::move(later)) {}
    // Asked at each call, so an image chosen after the operation started takes the place of the
    // node.
    std::optional<UploadDestination> uploadDestination() const override {
        if (auto image = later_->chosen()) return UploadDestination::image(*image);
        return UploadDestination::node(nodeUri_);
    }

private:
    std::string nodeUri_;
    std::shared_ptr<LaterImageChoice> later_;
};

}  // namespace

// A null session falls back to the upload session from makeUploadSession.
FileUploadMaker::FileUploadMaker(std::shared_ptr<TNSDKSessionManager> session)
    : session_(session ? std::move(session) : makeUploadSession()) {}

std::shared_ptr<ManualUploadOperation> FileUploadMaker::make(std::shared_ptr<FileURLProvider> fileSource,
                                                             ManualUploadTarget target, std::string fileName,
                                                             OperationInfo tag, RunnableConditions conditions) {
    const bool image = target.kind == ManualUploadTarget::Kind::image;
    std::shared_ptr<UploadDestinationProvider> destination;
    // A later image choice is used only for a node target; an image target always goes to its own
    // fixed image, even when `laterImage` is set.
    if (!image && target.laterImage) {
        destination = std::make_shared<GalleryOrLaterImage>(target.uri, target.laterImage);
    } else {
        destination = std::make_shared<FixedUploadDestination>(image ? UploadDestination::image(target.uri)
                                                                     : UploadDestination::node(target.uri));
    }
    auto operation = FileUploadOperation::make(std::move(fileSource), std::move(destination),
                                               std::move(fileName), session_, std::move(tag), conditions,
                                               TQAPI::UploadType::manual);
    return std::make_shared<FileUploadHandle>(std::move(operation));
}

// The checks run in order and the first match wins. A refused credential is checked before a
// changed file, and a changed file before a delivered body, so a changed send whose whole body
// went gets the changed-file text rather than the unknown-outcome text. The host's specific
// network code is tested before the general unreachable text.
std::string uploadFailureDescription(const UploadFailure& failure) {
    if (const auto* own = failure.get<AbstractUploadOperationError>()) {
        // A terminal wrapper with a wrapped failure is described by that failure; any other own
        // error gets the system text.
        if (own->kind == AbstractUploadOperationError::Kind::terminalError && own->wrapped) {
            return uploadFailureDescription(*own->wrapped);
        }
        return uploadSystemErrorDescription();
    }
    if (const auto* service = failure.get<UploadAPIError>()) return uploadAPIErrorDescription(static_cast<int>(*service));
    // A code the service does not define: its own plain sentence.
    if (failure.get<UnknownUploadAPIError>()) return uploadAPIErrorDescription(-1);
    if (const auto* transport = failure.get<UploadError>()) {
        if (transport->kind == UploadError::Kind::credentialRefused) {
            return transport->notSent ? uploadNotSentForRefusedSignInDescription() : uploadCredentialRefusedDescription();
        }
        if (transport->fileChanged) {
            // Its end withheld, the service stored nothing of this send.
            return leftNoCopy(failure) ? uploadFileChangedNotStoredDescription() : uploadFileChangedDescription();
        }
        if (transport->bodyDelivered) return uploadOutcomeUnknownDescription();
        if (transport->kind == UploadError::Kind::network && transport->networkError &&
            transport->networkError->is(URLErrorCode::hostStoppedTaking)) {
            return uploadHostStoppedTakingDescription();
        }
        if (transport->kind == UploadError::Kind::network) return uploadUnreachableDescription();
        if (transport->kind == UploadError::Kind::notVerifiable) return uploadReplyUnreadableDescription();
        if (transport->kind == UploadError::Kind::api && transport->apiError) {
            return uploadAPIErrorDescription(static_cast<int>(*transport->apiError));
        }
    }
    // Anything not matched above, including an UploadError of another kind, falls back to the
    // failure's own description.
    return failure.description();
}

namespace {
// Recurses through nested terminal wrappers until it reaches a failure that is not one.
const UploadFailure& unwrappedUploadFailure(const UploadFailure& failure) {
    const auto* own = failure.get<AbstractUploadOperationError>();
    if (own && own->kind == AbstractUploadOperationError::Kind::terminalError && own->wrapped) return unwrappedUploadFailure(*own->wrapped);
    return failure;
}
}  // namespace

bool isCredentialRefusal(const UploadFailure& failure) {
    // The transport kind is read after unwrapping, but the service code is read through the outer
    // failure's `apiError()`.
    const auto* transport = unwrappedUploadFailure(failure).get<UploadError>();
    if (transport && transport->kind == UploadError::Kind::credentialRefused) return true;
    auto service = failure.apiError();
    return service && *service == UploadAPIError::invalidAccess;
}

}  // namespace tolvane
