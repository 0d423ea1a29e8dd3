/*
 * Keeps a copy of a folder's automatic-upload work state, got through the query, and derives the
 * status bar's texts and progress from that copy. Each observed notification goes to stateChanged,
 * which either tells the staleness subscriber or asks at once. refreshWorkState stores any new
 * answer and then tells the change subscribers. The readers never query; they only read the stored
 * copy.
 */
#include "presentation/upload_pane/watched_folder_status_model.h"

#include "presentation/upload_pane/locale_numbers.h"
#include "presentation/upload_counts_words.h"
#include "autoupload/auto_upload_folder.h"
#include "presentation/upload_pane/localized_format.h"
#include "autoupload/folder_manager.h"
#include "core/string_helpers.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

std::shared_ptr<WatchedFolderStatusModel> WatchedFolderStatusModel::make(WorkStateQuery query,
                                                                         NotificationCenter& center) {
    // A missing query, or a first answer of none, yields no model, so no observer is ever added.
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
          Names::uploadingResumed, AutoUploadFolderNotification::changeNoticed}) {
        observers_.emplace_back(center,
                                center.addObserver(name, [this](const Notification&) { stateChanged(); }));
    }
}

void WatchedFolderStatusModel::stateChanged() {
    // With a staleness subscriber the query is left to that subscriber; otherwise the state is
    // asked for at once.
    if (stale_.hasSubscribers()) {
        stale_.notify();
        return;
    }
    refreshWorkState();
}

void WatchedFolderStatusModel::refreshWorkState() {
    if (!query_) return;
    // An answer of none keeps the previous state, but the change subscribers are told all the
    // same.
    if (auto state = query_()) workState_ = *state;
    changed_.notify();
}

bool WatchedFolderStatusModel::hasCounts() const { return hasCurrentCounts(workState_); }

std::optional<double> WatchedFolderStatusModel::progress() const {
    if (!hasCounts()) return std::nullopt;
    // Examples: a total of 0 gives 0; an estimate of 1.3 gives 1; -0.2 or NaN gives 0; 0.45 stays
    // 0.45.
    if (workState_.total <= 0) return 0.0;
    const double p = workState_.estimatedProgress;
    if (!(p >= 0.0)) return 0.0;  // also not a number
    return p > 1.0 ? 1.0 : p;
}

// The words of the folder's row and of the tray (upload_counts_words.h).
std::string WatchedFolderStatusModel::stateText() const { return watchedFolderWords(workState_).state; }

std::optional<std::string> WatchedFolderStatusModel::progressText() const {
    return watchedFolderWords(workState_).counts;
}

std::string WatchedFolderStatusModel::percentTooltip() const {
    const auto value = progress();
    if (!value) return {};
    return localizedFormat("percent_complete_tooltip", {localePercentText(*value)});
}

}  // namespace tolvane
