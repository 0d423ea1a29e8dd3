#include "presentation/upload_pane/watched_folder_status_model.h"

#include "presentation/upload_pane/locale_numbers.h"
#include "presentation/upload_pane/localized_format.h"
#include "autoupload/folder_manager.h"
#include "core/localized_count.h"
#include "core/string_helpers.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

std::shared_ptr<WatchedFolderStatusModel> WatchedFolderStatusModel::make(WorkStateQuery query,
                                                                         NotificationCenter& center) {
    if (!query) return nullptr;
    auto initial = query();
    if (!initial) return nullptr;
    return std::make_shared<WatchedFolderStatusModel>(std::move(query), *initial, center);
}

WatchedFolderStatusModel::WatchedFolderStatusModel(WorkStateQuery query, AutoUploadWorkState initial,
                                                   NotificationCenter& center)
    : query_(std::move(query)), workState_(std::move(initial)) {
    namespace Names = UploadNotification;
    for (const char* name :
         {FolderManagerNotification::folderChanged, FolderManagerNotification::includeRawChanged,
          Names::autoUploadStarted, Names::autoUploadCompleted, Names::mediaProviderScanStarted,
          Names::mediaProviderScanFinished, Names::mediaProviderCountUpdated, Names::uploadingPaused,
          Names::uploadingResumed}) {
        observers_.emplace_back(center,
                                center.addObserver(name, [this](const Notification&) { stateChanged(); }));
    }
}

void WatchedFolderStatusModel::stateChanged() {
    if (stale_.hasSubscribers()) {
        stale_.notify();
        return;
    }
    refreshWorkState();
}

void WatchedFolderStatusModel::refreshWorkState() {
    if (!query_) return;
    if (auto state = query_()) workState_ = *state;
    changed_.notify();
}

bool WatchedFolderStatusModel::hasCounts() const {
    using Kind = AutoUploadWorkState::Kind;
    return workState_.kind == Kind::idle || workState_.kind == Kind::waiting || workState_.kind == Kind::uploading ||
           workState_.kind == Kind::retrying;
}

std::optional<double> WatchedFolderStatusModel::progress() const {
    if (!hasCounts()) return std::nullopt;
    if (workState_.total <= 0) return 0.0;
    const double p = workState_.estimatedProgress;
    if (!(p >= 0.0)) return 0.0;  // also not a number
    return p > 1.0 ? 1.0 : p;
}

std::string WatchedFolderStatusModel::stateText() const {
    using Kind = AutoUploadWorkState::Kind;
    switch (workState_.kind) {
        case Kind::paused:
            return localized(workState_.reason && workState_.reason->isScheduled() ? "upload_scheduled_paused"
                                                                                    : "upload_paused");
        case Kind::idle: return localized("upload_idle");
        case Kind::waiting: return localized("upload_waiting");
        case Kind::uploading: return localized("upload_uploading");
        case Kind::needsPower: return localized("upload_paused_power");
        case Kind::needsWifi: return localized("upload_paused_wifi");
        case Kind::scanning: return localized("upload_scanning");
        case Kind::waitingToScan: return localized("upload_waiting_to_scan");
        case Kind::retrying:
            // The same words as the tray's line: how many wait, and why.
            return localizedFormat("upload_retrying_reason",
                                   {localizedCount("upload_retrying", {workState_.retryingFiles}), workState_.retryReason});
    }
    return {};
}

std::optional<std::string> WatchedFolderStatusModel::progressText() const {
    if (!hasCounts()) return std::nullopt;
    // Files given up are said apart: they are never among the uploaded.
    if (workState_.givenUp > 0) {
        return localizedCount("folder_progress_given_up", {workState_.completed, workState_.total, workState_.givenUp});
    }
    return localizedCount("folder_progress", {workState_.completed, workState_.total});
}

std::string WatchedFolderStatusModel::percentTooltip() const {
    const auto value = progress();
    if (!value) return {};
    return localizedFormat("percent_complete_tooltip", {localePercentText(*value)});
}

}  // namespace tolvane
