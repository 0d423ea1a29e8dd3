// The work state of the watched folders as the window and the tray read it.
#include "autoupload/auto_upload_manager.h"
#include "autoupload/auto_upload_manager_detail.h"
#include "platform/clock.h"
#include "uploads/upload_error_texts.h"

namespace tolvane {

using namespace auto_upload_manager_detail;

// ---------------------------------------------------------------------------
// Work state

AutoUploadWorkState AutoUploadWorkState::paused(UploadPause reason) {
    AutoUploadWorkState state;
    state.kind = Kind::paused;
    state.reason = reason;
    return state;
}

AutoUploadWorkState AutoUploadWorkState::counted(Kind kind, std::int64_t completed, std::int64_t total,
                                                 std::int64_t givenUp) {
    AutoUploadWorkState state;
    state.kind = kind;
    state.completed = completed;
    state.total = total;
    state.givenUp = givenUp;
    // A folder not yet counted has no files to divide by.
    state.estimatedProgress = total > 0 ? static_cast<double>(completed) / static_cast<double>(total) : 0.0;
    return state;
}

AutoUploadWorkState AutoUploadWorkState::retrying(std::int64_t completed, std::int64_t total, std::int64_t files,
                                                  std::string reason, std::int64_t givenUp) {
    AutoUploadWorkState state = counted(Kind::retrying, completed, total, givenUp);
    state.retryingFiles = files;
    state.retryReason = std::move(reason);
    return state;
}

bool AutoUploadWorkState::operator==(const AutoUploadWorkState& other) const {
    return kind == other.kind && reason == other.reason && estimatedProgress == other.estimatedProgress &&
           completed == other.completed && total == other.total && givenUp == other.givenUp &&
           givenUpReason == other.givenUpReason && retryingFiles == other.retryingFiles &&
           retryReason == other.retryReason && forService == other.forService;
}

// ---------------------------------------------------------------------------
// State

bool AutoUploadManager::cellularBlocked() {
    if (networkManager_->networkType() != NetworkType::cellular) return false;
    return !userDefaults_->boolValue(allowCellularKey);
}

std::optional<AutoUploadWorkState> AutoUploadManager::workState(const AutoUploadFolderRef& folder) {
    requireMainThread("AutoUploadManager::workState");
    auto state = countedWorkState(folder);
    if (state && folder && state->givenUp > 0) state->givenUpReason = givenUpReasons_.summary(folder->url()).reason;
    return state;
}

std::int64_t AutoUploadManager::givenUpFileCount() const {
    std::int64_t files = 0;
    for (const auto& provider : providers_) files += provider->givenUpMediaCount();
    return files;
}

std::optional<AutoUploadWorkState> AutoUploadManager::countedWorkState(const AutoUploadFolderRef& folder) {
    auto provider = providers_.end();
    if (folder) {
        provider = std::find_if(providers_.begin(), providers_.end(),
                                [&](const auto& candidate) { return candidate->folder()->url() == folder->url(); });
    }
    // Every state carries the folder's counts, so its files not sent are
    // said whatever it does now.
    const auto withCounts = [&](AutoUploadWorkState state) {
        if (provider == providers_.end()) return state;
        state.completed = (*provider)->completedMediaCount();
        state.total = (*provider)->estimatedMediaCount();
        state.givenUp = (*provider)->givenUpMediaCount();
        return state;
    };
    if (pause_) return withCounts(AutoUploadWorkState::paused(*pause_));
    if (cellularBlocked()) return withCounts(AutoUploadWorkState::of(AutoUploadWorkState::Kind::needsWifi));
    if (!folder) return std::nullopt;
    if (provider == providers_.end()) {
        logger().debug(LogSystem::ui,
                       "UI requested the work state of a folder ({}) not tracked by AutoBackupManager. This should "
                       "only happen in special cases, like logout.",
                       folder->displayName());
        return std::nullopt;
    }
    if (auto waiting = waitingForSite(**provider)) return waiting;
    bool anyFetch = false;
    for (const auto& operation : mediaProcessingQueue_->operations()) {
        auto fetch = std::dynamic_pointer_cast<FetchUnprocessedMediaOperation>(operation);
        if (!fetch) continue;
        if (fetch->mediaProvider()->folder()->url() == folder->url()) {
            return withCounts(AutoUploadWorkState::of(AutoUploadWorkState::Kind::scanning));
        }
        anyFetch = true;
    }
    if (anyFetch) return withCounts(AutoUploadWorkState::of(AutoUploadWorkState::Kind::waitingToScan));

    const std::int64_t completed = (*provider)->completedMediaCount();
    const std::int64_t total = (*provider)->estimatedMediaCount();
    const std::int64_t givenUp = (*provider)->givenUpMediaCount();
    bool any = false;
    bool executing = false;
    for (const auto& held : heldUploads()) {
        if (!held.run || held.run->folder != folder) continue;
        any = true;
        if (hasExecutingDependency(held.operation)) executing = true;
    }
    using Kind = AutoUploadWorkState::Kind;
    if (!any) {
        // Never "up to date" while files wait for their next attempt.
        if (auto waits = retryWaits_.summary(folder->url()); waits.files > 0) {
            return AutoUploadWorkState::retrying(completed, total, waits.files, std::move(waits.reason), givenUp);
        }
        // Nor while files of the folder are neither sent nor given up (not
        // settled yet, not offered yet), nor while a change in it is still
        // settling (a file being copied in, not listed yet): they wait
        // though none is queued.
        if (completed + givenUp < total || folder->hasPendingChange() || (*provider)->folder()->hasPendingChange()) {
            return AutoUploadWorkState::counted(Kind::waiting, completed, total, givenUp);
        }
    }
    return AutoUploadWorkState::counted(!any ? Kind::idle : executing ? Kind::uploading : Kind::waiting, completed,
                                        total, givenUp);
}

bool AutoUploadManager::holdsUploadsOf(const AutoUploadFolderRef& folder) {
    for (const auto& held : heldUploads()) {
        if (held.run && held.run->folder == folder) return true;
    }
    return false;
}

std::optional<AutoUploadWorkState> AutoUploadManager::waitingForSite(const AutoUploadMediaProvider& provider) {
    // No file goes before the account's site is stored; while the service
    // cannot give it, the files wait for the service, never up to date.
    if (privacyLevel_ || !siteLoad_.serviceAway()) return std::nullopt;
    const std::int64_t completed = provider.completedMediaCount();
    const std::int64_t total = provider.estimatedMediaCount();
    const std::int64_t givenUp = provider.givenUpMediaCount();
    const std::int64_t waiting = total - completed - givenUp;
    if (waiting <= 0) return std::nullopt;
    auto state = AutoUploadWorkState::retrying(completed, total, waiting, uploadUnreachableDescription(), givenUp);
    state.forService = true;  // none of them was sent
    return state;
}

bool AutoUploadManager::isIdle() {
    requireMainThread("AutoUploadManager::isIdle");
    // A pause or a forbidden connection holds even without providers; a
    // scan whose batches are not all handled, or a file whose end has not
    // reached the main queue yet, keeps the next scan from offering it again.
    if (pause_ || cellularBlocked()) return false;
    if (pendingFetches_ > 0 || !runs_.empty()) return false;
    for (const auto& provider : providers_) {
        auto state = workState(provider->folder());
        // Files waiting for their next attempt leave nothing running: the
        // manager is free to scan (that is how they go again).
        // Files counted as waiting with none of them queued leave nothing
        // running either: only a scan offers them.
        using Kind = AutoUploadWorkState::Kind;
        if (!state) return false;
        const bool waitsUnqueued = state->kind == Kind::waiting && !holdsUploadsOf(provider->folder());
        if (state->kind != Kind::idle && state->kind != Kind::retrying && !waitsUnqueued) return false;
    }
    return true;
}

bool AutoUploadManager::hasWorkToPause() {
    requireMainThread("AutoUploadManager::hasWorkToPause");
    if (!isIdle() || retryWaits_.size() > 0) return true;
    // Files that wait (for the service, for their next attempt, or for the
    // scan that offers them) go by themselves once they can: a pause is what
    // holds them, so there is something to pause.
    for (const auto& provider : providers_) {
        const auto state = workState(provider->folder());
        using Kind = AutoUploadWorkState::Kind;
        if (!state) continue;
        if (state->kind == Kind::retrying && state->retryingFiles > 0) return true;
        if (state->kind == Kind::waiting && state->total > state->completed + state->givenUp) return true;
    }
    return false;
}

UploadStatus AutoUploadManager::uploadStatus(const FileMediaAssetRef& asset) {
    requireMainThread("AutoUploadManager::uploadStatus");
    if (!asset) return UploadStatus{};
    std::shared_ptr<AutoUploadMediaEntity> record;
    try {
        record = AutoUploadMediaEntity::fetchExisting(asset->url(), *mainContext());
    } catch (const std::exception& error) {
        logger().error(LogSystem::autoBackup, "Couldn't read the upload record of '{}': {}", fileNameOf(*asset),
                       error.what());
    }
    // Without a record the tile shows what the operations and the pause say.
    if (record) {
        if (record->isUploaded()) return statusOf(UploadStatus::Kind::completed);
        if (record->errorCount() >= maxRetries) {
            UploadStatus status = statusOf(UploadStatus::Kind::fatalError);
            // Why it was given up; only one given up by an earlier run has
            // no reason known.
            status.message = givenUpReasons_.reasonFor(asset->url()).value_or(localized("auto_upload_error"));
            return status;
        }
    }
    for (const auto& held : heldUploads()) {
        if (!held.run || !sameFile(held.run->asset, asset)) continue;
        UploadStatus status = statusOf(UploadStatus::Kind::uploading);
        status.progress = inFlightProgress(asset->url()).value_or(0.0);
        return status;
    }
    if (pause_) return statusOf(UploadStatus::Kind::paused);
    // Held while a copy of an abandoned transfer may still arrive: it is
    // checked (and found, or sent) by itself once the hold is over.
    if (const auto until = record ? record->resendNotBefore() : std::nullopt; until && *until > currentClock().now()) {
        UploadStatus status = statusOf(UploadStatus::Kind::waitingToRetry);
        status.message = uploadCopyMayStillArriveDescription();
        return status;
    }
    if (auto reason = retryWaits_.reasonFor(asset->url())) {
        UploadStatus status = statusOf(UploadStatus::Kind::waitingToRetry);
        status.message = std::move(reason);
        return status;
    }
    return statusOf(UploadStatus::Kind::queued);
}

}  // namespace tolvane
