#include "presentation/upload_pane/gallery_status_model.h"

#include "presentation/upload_pane/locale_numbers.h"
#include "presentation/upload_pane/localized_format.h"
#include "presentation/upload_counts_words.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "uploads/upload_notifications.h"

namespace tolvane {

GalleryStatusModel::GalleryStatusModel(WorkStateQuery query, GalleryPaneActions actions, NotificationCenter& center)
    : query_(std::move(query)), actions_(std::move(actions)) {
    if (query_) workState_ = query_().value_or(UploadWorkState{});
    namespace Names = UploadNotification;
    for (const char* name : {Names::uploadsQueued, Names::uploadStarted, Names::uploadCompleted, Names::uploadsCleared,
                             Names::uploadingPaused, Names::uploadingResumed}) {
        observers_.emplace_back(center,
                                center.addObserver(name, [this](const Notification&) { scheduleRefresh(); }));
    }
}

GalleryStatusModel::~GalleryStatusModel() { *alive_ = false; }

void GalleryStatusModel::scheduleRefresh() {
    if (stale_.hasSubscribers()) {
        stale_.notify();
        return;
    }
    // A drain posts a start and an end per file, often several in one turn
    // of the event loop: they are answered by one read of the state, on the
    // main queue's next turn.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    mainQueue().async([this, alive = alive_] {
        if (!*alive) return;
        refreshQueued_ = false;
        refreshWorkState();
    });
}

void GalleryStatusModel::refreshWorkState() {
    if (!query_) return;
    if (auto state = query_()) workState_ = *state;
    changed_.notify();
}

double GalleryStatusModel::progress() const {
    if (workState_.total <= 0) return 0.0;
    const double fraction = static_cast<double>(workState_.completed) / static_cast<double>(workState_.total);
    return fraction < 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction);
}

std::string GalleryStatusModel::stateText() const {
    using Kind = UploadWorkState::Kind;
    const std::vector<std::string> counts{localeCountText(workState_.completed), localeCountText(workState_.total)};
    switch (workState_.kind) {
        case Kind::paused: return localized("uploads_paused");
        // Duplicates are at the service already and wait for an answer:
        // said as what they are, never among the uploaded.
        case Kind::idle:
            return workState_.total < 1 ? localized("no_uploads")
                                        : withDuplicates(localizedFormat("uploads_finished", counts), workState_.duplicates);
        case Kind::uploading: return withDuplicates(localizedFormat("uploads_running", counts), workState_.duplicates);
    }
    return {};
}

std::string GalleryStatusModel::percentTooltip() const {
    return localizedFormat("percent_complete_tooltip", {localePercentText(progress())});
}

}  // namespace tolvane
