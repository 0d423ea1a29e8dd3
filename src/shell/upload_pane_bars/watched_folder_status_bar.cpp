/*
 * Shows a watched folder's state in a centred capsule holding a progress bar and one or two text
 * lines, all rewritten from the model by refresh. The model's change notice calls refresh
 * directly. Its stale notice only requests a paced frame, and in that frame the model is asked to
 * refresh its work state. Without a model nothing subscribes and the widgets stay blank.
 */
#include "shell/upload_pane_bars/watched_folder_status_bar.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "shell/common/frame_pacer.h"
#include "shell/shell_text.h"
#include "shell/upload_pane_bars/status_capsule.h"

namespace tolvane::shell {
namespace {
// Resolution of the filled bar: a progress value of 0.4567 becomes lround(456.7) = 457 of 1000
// steps.
constexpr int progressSteps = 1000;
}

// Defaulted here, where FramePacer is a complete type; the header only forward-declares it for its
// unique_ptr member.
WatchedFolderStatusBar::~WatchedFolderStatusBar() = default;

WatchedFolderStatusBar::WatchedFolderStatusBar(std::shared_ptr<WatchedFolderStatusModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("watchedFolderStatusBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 10);
    // Equal stretches before and after the capsule keep it centred across the bar's width.
    row->addStretch(1);

    auto* capsule = new StatusCapsule(this);
    capsule->setObjectName("statusCapsule");
    auto* capsuleRow = new QHBoxLayout(capsule);
    capsuleRow->setContentsMargins(32, 0, 32, 0);
    capsuleRow->setSpacing(12);
    progress_ = new QProgressBar(capsule);
    progress_->setObjectName("progress");
    // Without its text shown, a bar has no name of its own to be read by.
    progress_->setAccessibleName(text("Watched folder upload progress"));
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    progress_->setMaximumHeight(8);
    capsuleRow->addWidget(progress_);
    capsuleRow->addSpacing(8);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 8, 0, 8);
    lines->setSpacing(2);
    stateLabel_ = new QLabel(capsule);
    stateLabel_->setObjectName("stateText");
    // A waiting folder says why in a sentence: it wraps rather than being cut.
    stateLabel_->setWordWrap(true);
    progressLabel_ = new QLabel(capsule);
    progressLabel_->setObjectName("progressText");
    QPalette secondary = progressLabel_->palette();
    // The second line takes the placeholder colour, so it reads as secondary to the state line.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    progressLabel_->setPalette(secondary);
    lines->addWidget(stateLabel_);
    lines->addWidget(progressLabel_);
    capsuleRow->addLayout(lines);
    row->addWidget(capsule);
    row->addStretch(1);

    if (model_) {
        changes_ = model_->onChange([this] { refresh(); });
        // Made before the stale subscription, whose callback dereferences readPacer_.
        readPacer_ = std::make_unique<FramePacer>([this] { model_->refreshWorkState(); });
        stale_ = model_->whenStale([this] { readPacer_->request(); });
    }
    // Fills the widgets at construction rather than leaving them empty until the first change
    // notice.
    refresh();
}

void WatchedFolderStatusBar::refresh() {
    if (!model_) return;
    using Kind = AutoUploadWorkState::Kind;
    const Kind kind = model_->workState().kind;
    // Re-enabled on every refresh because the resting branch below disables it, and a later state
    // must undo that.
    progress_->setEnabled(true);
    // A known fraction takes precedence over the kind, so the bar fills even while the folder is
    // scanned.
    if (const auto value = model_->progress()) {
        progress_->setRange(0, progressSteps);
        progress_->setValue(static_cast<int>(std::lround(*value * progressSteps)));
    } else if (kind == Kind::scanning || kind == Kind::waitingToScan) {
        progress_->setRange(0, 0);  // busy: the folder is being looked through
    } else {
        // Paused or waiting for power or Wi-Fi: nothing moves, so the bar
        // neither runs busy (activity) nor fills (done); it rests empty.
        progress_->setRange(0, progressSteps);
        progress_->setValue(0);
        progress_->setEnabled(false);
    }
    progress_->setToolTip(QString::fromStdString(model_->percentTooltip()));
    stateLabel_->setText(QString::fromStdString(model_->stateText()));
    const auto second = model_->progressText();
    progressLabel_->setText(second ? QString::fromStdString(*second) : QString());
    // Hidden rather than only emptied, so the capsule's text column shrinks to the state line
    // alone.
    progressLabel_->setVisible(second.has_value());
}

}  // namespace tolvane::shell
