#pragma once
// What the files of auto_upload_manager share and no one else needs: its
// helpers and the records its operations report into. Private to them.

#include "autoupload/auto_upload_manager.h"

#include "api/limits/known_upload_limits.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include "api/duplicates/detect_duplicate_file_operation.h"
#include "api/nodes/create_node_operation.h"
#include "autoupload/folder_watch_name_converter.h"
#include "autoupload/gallery_resolver.h"
#include "autoupload/retry_wait_reason.h"
#include "core/files/coordinated_file_provider.h"
#include "core/files/file_identity.h"
#include "core/files/temporary_file_provider.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/entities/auto_upload_media_entity.h"
#include "store/entities/folder.h"
#include "store/entities/user_entity.h"
#include "transport/operation/operation_dependencies.h"
#include "transport/upload/file_upload_operation.h"
#include "transport/upload/upload_request.h"
#include "uploads/file_upload_maker.h"
#include "uploads/image_analysis_hand_off.h"
#include "uploads/in_flight.h"
#include "uploads/late_copy_window.h"
#include "uploads/sent_bytes_digest.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_notifications.h"

namespace tolvane {
namespace auto_upload_manager_detail {

inline constexpr const char* autoUploadTagPrefix = "AutoUploadManager#";
inline constexpr const char* folderWatchPurposeIdentifier = "com.tolvane.Tolvane.Lumadesk.FolderWatchUpload";

inline TNLogger& logger() { return TNLogger::shared(); }

inline std::string fileNameOf(const FileMediaAsset& asset) { return lastPathComponent(asset.url().string()); }

// Every automatic operation may run on any network the machine has: the
// scan gate, not the scheduler, keeps new work off cellular connections.
inline const RunnableConditions& autoUploadRunnableConditions() {
    static const RunnableConditions conditions = RunnableConditions::defaultConditions();
    return conditions;
}

inline UploadStatus statusOf(UploadStatus::Kind kind) {
    UploadStatus status;
    status.kind = kind;
    return status;
}

inline bool sameFile(const FileMediaAssetRef& a, const FileMediaAssetRef& b) { return FileMediaAssetRefEqual{}(a, b); }

inline const char* privacyName(NodePrivacyLevel level) {
    switch (level) {
        case NodePrivacyLevel::public_: return "public";
        case NodePrivacyLevel::unlisted: return "unlisted";
        case NodePrivacyLevel::private_: return "private";
    }
    return "private";
}

inline std::optional<NodePrivacyLevel> privacyFromRaw(std::int16_t raw) {
    switch (raw) {
        case 0: return NodePrivacyLevel::public_;
        case 1: return NodePrivacyLevel::unlisted;
        case 2: return NodePrivacyLevel::private_;
        default: return std::nullopt;
    }
}

// A watched folder whose error keeps it from being listed gets no provider;
// a depth warning or a read error of one subfolder still lists the rest.
inline bool isUsable(const AutoUploadFolder& folder) {
    auto error = folder.error();
    if (!error) return true;
    return error->kind() == FolderError::Kind::maxDepthExceeded || error->kind() == FolderError::Kind::readError;
}

inline constexpr const char* unsendableNameText =
    "The file's name cannot be sent: it is not UTF-8 text or holds a control character such as a line break.";

// The reason a duplicate check failed because the file itself could not be
// read; none for other failures and for a file that changed while it was
// read (that one is read again later).
inline std::optional<std::string> unreadableFileReason(const DuplicateCheckFailure& failure) {
    const auto* own = std::get_if<DetectDuplicateFileOperationError>(&failure);
    if (own == nullptr || own->kind != DetectDuplicateFileOperationError::Kind::missingMD5) return std::nullopt;
    if (own->underlyingError && isFileChangedError(*own->underlyingError)) return std::nullopt;
    if (isRefusedContent(own->underlyingError)) return unreadableFileDescription(own->underlyingError);
    std::string text = localized("upload_file_access_error");
    if (own->underlyingError) text += " (" + own->underlyingError->message() + ")";
    return text;
}

// The version of the file that failed (its size now, the date it was
// offered with), so it is judged again once it changes. A file written
// since it was offered has another date and is judged again as well.
inline void noteFailedVersion(AutoUploadMediaEntity& record, const FileMediaAsset& asset) {
    if (!asset.modificationDate()) return;
    std::error_code error;
    const auto size = std::filesystem::file_size(asset.url(), error);
    record.setFailedVersion(AutoUploadMediaEntity::Version{error ? 0 : static_cast<std::uint64_t>(size),
                                                           *asset.modificationDate()});
}

// Whether the record's failures were of another version than the file as
// it was offered.
inline bool failedAsAnotherVersion(const AutoUploadMediaEntity& record, const FileMediaAsset& asset) {
    const auto failed = record.failedVersion();
    if (!failed || !asset.modificationDate()) return false;
    const double apart =
        secondsSinceReferenceDate(*asset.modificationDate()) - secondsSinceReferenceDate(failed->modificationDate);
    return apart > 1e-6 || apart < -1e-6;
}

// A copy of an upload cut off mid-way may still land: the file waits until
// it no longer can (its duplicate check then finds it), as in_flight.h says:
// `handedFraction` of its body at the pace `wholeBodySeconds` measured.
inline void holdForLateCopy(AutoUploadMediaEntity& record, const FileMediaAsset& asset, double handedFraction,
                            std::optional<double> wholeBodySeconds) {
    std::optional<std::uint64_t> size;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(asset.url(), error);
    if (!error) size = bytes;
    const auto window = lateCopyHold(handedFraction, wholeBodySeconds, size);
    const WallTime until = currentClock().now() + window;
    // A whole body whose answer never came: the file's next send asks first
    // for the version that went, in case the file changes meanwhile.
    if (handedFraction >= 1.0) askMarkedVersionFirst(record);
    if (!holdUntil(record, until)) return;
    logger().debug(LogSystem::autoBackup, "Holding {} back for {} s: an abandoned copy may still arrive.",
                   fileNameOf(asset), window.count());
}

// A marked record whose transfer the program stopped itself, knowing how
// much of its body went (`gone`): held for what it handed on when the rule
// of in_flight.h holds it, otherwise its mark is over and it may go again
// at once.
inline void settleStoppedTransfer(AutoUploadMediaEntity& record, const FileMediaAsset& asset, BodyGone gone,
                                  const SharedTransferPace& pace) {
    if (!holdsForLateCopy(gone)) {
        clearInFlight(record);
        return;
    }
    // The mark stays for the check after the hold (in_flight.h, rule 4).
    const auto reading = pace.reading();
    holdForLateCopy(record, asset, gone == BodyGone::whole ? 1.0 : reading.handedFraction, reading.wholeBodySeconds);
}

inline bool isNotAuthorized(const CreateNodeOperationError& error) {
    if (error.kind != CreateNodeOperationError::Kind::errorCreatingNode &&
        error.kind != CreateNodeOperationError::Kind::errorFetchingNode) {
        return false;
    }
    if (!error.cause) return false;
    const auto* failure = std::get_if<NodeStoreFailure>(&*error.cause);
    return failure && failure->kind == NodeStoreFailure::Kind::notAuthorized;
}

}  // namespace auto_upload_manager_detail

struct AutoUploadManager::Run {
    FileMediaAssetRef asset;
    AutoUploadFolderRef folder;
    std::shared_ptr<CreateNodeOperation> createNode;  // none when replacing an image or the gallery was known
    std::shared_ptr<NodeProvider> gallery;            // none when replacing an image
    std::shared_ptr<DetectDuplicateFileOperation> check;
    // A check by the digest of what an earlier changed send sent, run before
    // `check` (in_flight.h, rule 5); none when nothing was left unnamed.
    std::shared_ptr<DetectDuplicateFileOperation> leftCheck;
    std::shared_ptr<FileUploadOperation> upload;
    std::optional<ObserverToken> progressToken;
    // The upload waits for it (a dependency never queued): the main thread
    // runs it once the record's mark is saved, or at once when the body
    // does not go (its check failed or found a copy).
    std::shared_ptr<Operation> markSaved;
    // The check's answer was applied to the record (applyCheck).
    bool checkApplied = false;
    // The record was marked for this run's body (in_flight.h, rule 1), or
    // the mark could not be saved (the body never went).
    bool marked = false;
    bool markFailed = false;
    // Set once the upload is let start: from then on a copy may land even
    // when the upload is cut off.
    std::shared_ptr<std::atomic<bool>> transferBegun = std::make_shared<std::atomic<bool>>(false);
    // The pace its transfer achieves, shared with its progress reports.
    std::shared_ptr<SharedTransferPace> pace = std::make_shared<SharedTransferPace>();
    // Stopped by the manager itself (its folder no longer takes it), with
    // how much of its body went by then; its chain's end settles the mark.
    std::optional<BodyGone> stopped;
};

// Read on the thread that finished the chain's last operation.
struct AutoUploadManager::ChainReport {
    std::optional<CreateNodeOperation::Outcome> node;
    std::optional<DetectDuplicateFileOperation::Outcome> check;
    std::optional<AbstractUploadOperation::Outcome> upload;
    std::optional<DetectDuplicateFileOperation::Outcome> leftCheck;
};

namespace auto_upload_manager_detail {

// The image the service made of an upload whose file changed while it was
// sent; none for every other outcome.
inline std::optional<std::string> imageOfAChangedSend(const std::optional<AbstractUploadOperation::Outcome>& upload) {
    if (!upload || !upload->isFailure()) return std::nullopt;
    return imageLeftByChangedSend(upload->error());
}

// The gallery, or the image a check by the bytes an earlier changed send
// left found there: the upload replaces that image (in_flight.h, rule 5).
// Read when the upload starts, after the check it depends on ended.
class FoundImageOrGallery final : public UploadDestinationProvider {
public:
    FoundImageOrGallery(std::shared_ptr<DetectDuplicateFileOperation> leftCheck, std::shared_ptr<NodeProvider> gallery)
        : leftCheck_(std::move(leftCheck)), gallery_(std::move(gallery)) {}
    std::optional<UploadDestination> uploadDestination() const override {
        const auto found = leftCheck_->result();
        if (found && found->isSuccess() && found->value().isDuplicate && found->value().duplicateImageUri &&
            !found->value().duplicateImageUri->empty()) {
            return UploadDestination::image(*found->value().duplicateImageUri);
        }
        return gallery_.uploadDestination();
    }

private:
    std::shared_ptr<DetectDuplicateFileOperation> leftCheck_;
    NodeUploadDestination gallery_;
};

}  // namespace auto_upload_manager_detail

}  // namespace tolvane
