#pragma once
// A watched folder's status bar without widgets: the folder's automatic-
// upload work state turned into a first line, an optional second line
// with the counts, the progress (none shows an indeterminate bar) and its
// tooltip, kept current on the automatic-upload notifications.
//
// The state is asked again on "autoUploadFolderChanged",
// "autoUploadIncludeRawChanged", "autoUploadStarted",
// "autoUploadCompleted", "mediaProviderScanStarted",
// "mediaProviderScanFinished", "mediaProviderCountUpdated",
// "uploadingPaused" and "uploadingResumed", whatever folder they concern;
// an answer of nothing keeps the last state. While someone watches for
// staleness (`whenStale`: the window's bar, which reads once a frame), the
// notifications only tell it, and it calls `refreshWorkState` when it will
// show the state. The observations end with the model. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/upload_pane/accessory_change_signal.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "autoupload/auto_upload_manager.h"
#include "platform/notification_center.h"

namespace tolvane {

class WatchedFolderStatusModel final : public UploadPaneAccessory {
public:
    using WorkStateQuery = std::function<std::optional<AutoUploadWorkState>()>;

    // None when the manager has no state for the folder (no media provider
    // for it): the pane then has no status bar. Nothing is observed then.
    static std::shared_ptr<WatchedFolderStatusModel> make(WorkStateQuery query,
                                                          NotificationCenter& center = NotificationCenter::defaultCenter());

    WatchedFolderStatusModel(WorkStateQuery query, AutoUploadWorkState initial, NotificationCenter& center);
    WatchedFolderStatusModel(const WatchedFolderStatusModel&) = delete;
    WatchedFolderStatusModel& operator=(const WatchedFolderStatusModel&) = delete;

    const AutoUploadWorkState& workState() const { return workState_; }
    // Idle, waiting, uploading and retrying: the estimated progress (0 with
    // nothing found); otherwise none. Retrying ("upload_retrying" with its
    // reason) is never "up to date": files still wait for their next attempt.
    std::optional<double> progress() const;
    // Both in the words of the folder's row and of the tray
    // (upload_counts_words.h).
    std::string stateText() const;
    // "folder_progress" with done and found, for the states with counts,
    // and the files not sent in any state that has some.
    std::optional<std::string> progressText() const;
    // "percent_complete_tooltip" with the progress; empty without one.
    std::string percentTooltip() const;

    [[nodiscard]] AccessoryChangeSignal::Subscription onChange(std::function<void()> handler) {
        return changed_.subscribe(std::move(handler));
    }
    // While a handler is subscribed, each notification calls it instead of
    // asking the state; the subscriber asks with `refreshWorkState`.
    [[nodiscard]] AccessoryChangeSignal::Subscription whenStale(std::function<void()> handler) {
        return stale_.subscribe(std::move(handler));
    }
    void refreshWorkState();

private:
    void stateChanged();

    bool hasCounts() const;

    WorkStateQuery query_;
    AutoUploadWorkState workState_;
    AccessoryChangeSignal changed_;
    AccessoryChangeSignal stale_;
    std::vector<ScopedObserver> observers_;
};

}  // namespace tolvane
