#pragma once
// The gallery's status bar without widgets: the gallery's upload work state
// turned into the bar's line, progress and tooltip, kept current on the
// upload notifications, plus what the bar's three buttons do.
//
// The state is asked again on "uploadsQueued", "uploadStarted",
// "uploadCompleted", "uploadsCleared", "uploadingPaused" and
// "uploadingResumed", whatever gallery they name, once on the main queue's
// next turn for all of them that arrived meanwhile; "uploadProgressUpdate"
// is not observed, so the bar moves per file, not during a transfer. While
// someone watches for staleness (`whenStale`: the window's bar, which reads
// once a frame), the notifications only tell it, and it calls
// `refreshWorkState` when it will show the state. The observations end with
// the model. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/upload_pane/accessory_change_signal.h"
#include "presentation/upload_pane/gallery_pane_actions.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "platform/notification_center.h"
#include "uploads/upload_work_state.h"

namespace tolvane {

class GalleryStatusModel final : public UploadPaneAccessory {
public:
    // Nothing when the state cannot be asked now (the manager is gone);
    // the bar then keeps what it shows.
    using WorkStateQuery = std::function<std::optional<UploadWorkState>()>;

    GalleryStatusModel(WorkStateQuery query, GalleryPaneActions actions,
                       NotificationCenter& center = NotificationCenter::defaultCenter());
    GalleryStatusModel(const GalleryStatusModel&) = delete;
    GalleryStatusModel& operator=(const GalleryStatusModel&) = delete;
    ~GalleryStatusModel() override;

    const UploadWorkState& workState() const { return workState_; }
    // completed / total, 0 without rows.
    double progress() const;
    // "no_uploads", "uploads_finished" or "uploads_running" (with the
    // counts), "uploads_paused".
    std::string stateText() const;
    // "percent_complete_tooltip" with the progress as a percentage.
    std::string percentTooltip() const;

    const GalleryPaneActions& actions() const { return actions_; }
    [[nodiscard]] AccessoryChangeSignal::Subscription onChange(std::function<void()> handler) {
        return changed_.subscribe(std::move(handler));
    }

    // While a handler is subscribed, each notification calls it instead of
    // asking the state; the subscriber asks with `refreshWorkState`.
    [[nodiscard]] AccessoryChangeSignal::Subscription whenStale(std::function<void()> handler) {
        return stale_.subscribe(std::move(handler));
    }

    // Asks the state again and tells the widget, also when it is unchanged.
    void refreshWorkState();

private:
    void scheduleRefresh();

    WorkStateQuery query_;
    GalleryPaneActions actions_;
    UploadWorkState workState_;
    AccessoryChangeSignal changed_;
    AccessoryChangeSignal stale_;
    bool refreshQueued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read by the queued refresh
    std::vector<ScopedObserver> observers_;  // last: removed first
};

}  // namespace tolvane
