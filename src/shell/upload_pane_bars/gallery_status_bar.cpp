/*
 * Builds the gallery status bar's two capsules and keeps them in step with the shared model. The
 * model's change signal drives refresh, which rounds progress to one of 1000 steps and touches the
 * bar only when the step moves. The stale signal goes through a frame pacer, so the model rereads
 * its work state at most once a frame. The more and share buttons build their menus from the
 * model's actions on each click. With no model, the buttons and menus do nothing and the bar stays
 * empty.
 */
#include "shell/upload_pane_bars/gallery_status_bar.h"

#include <cmath>

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>

#include "presentation/upload_pane/gallery_menus.h"
#include "shell/common/frame_pacer.h"
#include "shell/shell_text.h"
#include "shell/upload_pane_bars/pane_menu_builder.h"
#include "shell/upload_pane_bars/status_bar_icons.h"
#include "shell/upload_pane_bars/status_capsule.h"

namespace tolvane::shell {
namespace {

// The progress bar's resolution: 0.4567 becomes step 457 of 1000, so refresh ignores moves smaller
// than a tenth of a percent.
constexpr int progressSteps = 1000;

QToolButton* symbolButton(QWidget* parent, const char* name, const QIcon& icon, const QString& accessibleName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setContentsMargins(6, 12, 6, 12);
    button->setMinimumSize(32, 40);
    // Reached by Tab; a mouse click does not focus the button.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

void copyLinkToClipboard(const std::string& link) {
    // The clipboard takes ownership of the mime data, so it is made on the heap and not deleted
    // here.
    auto* data = new QMimeData;
    const QString text = QString::fromStdString(link);
    // Offered both as a URL and as plain text, so pasting works in targets that accept either.
    data->setUrls({QUrl(text, QUrl::StrictMode)});
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
}

// Opens `menu` with its bottom-left corner at the button's top-left: the
// bar sits at the bottom of the window, so the menu opens upwards.
void popUpAbove(QMenu* menu, QWidget* button) {
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPoint corner = button->mapToGlobal(QPoint(0, 0));
    // The height comes from the menu's size hint before it is shown; popup may still move the menu
    // to keep it on screen.
    menu->popup(corner - QPoint(0, menu->sizeHint().height()));
}

}  // namespace

void openLinkInBrowser(const std::string& link) {
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    // The menus pass only https addresses; this keeps to that whoever calls.
    if (url.isValid() && url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
}

GalleryStatusBar::~GalleryStatusBar() = default;

GalleryStatusBar::GalleryStatusBar(std::shared_ptr<GalleryStatusModel> model, QWidget* parent, OpenLink openLink)
    : QWidget(parent), model_(std::move(model)), openLink_(openLink ? std::move(openLink) : OpenLink(openLinkInBrowser)) {
    setObjectName("galleryStatusBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 10);
    row->addStretch(1);

    auto* status = new StatusCapsule(this);
    status->setObjectName("statusCapsule");
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(32, 0, 32, 0);
    statusRow->setSpacing(12);
    progress_ = new QProgressBar(status);
    progress_->setObjectName("progress");
    // Without its text shown, a bar has no name of its own to be read by.
    progress_->setAccessibleName(text("Gallery upload progress"));
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(120);
    progress_->setMaximumHeight(8);
    stateLabel_ = new QLabel(status);
    stateLabel_->setObjectName("stateText");
    stateLabel_->setContentsMargins(0, 12, 0, 12);
    statusRow->addWidget(progress_);
    statusRow->addSpacing(8);
    statusRow->addWidget(stateLabel_);
    row->addWidget(status);

    auto* buttons = new StatusCapsule(this);
    buttons->setObjectName("buttonCapsule");
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(16, 0, 16, 0);
    buttonRow->setSpacing(6);
    addButton_ = symbolButton(buttons, "addButton", addSymbol(palette()), text("upload_photos"));
    moreButton_ = symbolButton(buttons, "moreButton", moreSymbol(palette()), tr("More"));
    shareButton_ = symbolButton(buttons, "shareButton", shareSymbol(palette()), tr("Share"));
    buttonRow->addWidget(addButton_);
    buttonRow->addWidget(moreButton_);
    buttonRow->addWidget(shareButton_);
    row->addWidget(buttons);
    row->addStretch(1);

    // Does nothing when the model offers no addFiles action.
    connect(addButton_, &QToolButton::clicked, this, [this] {
        if (model_ && model_->actions().addFiles) model_->actions().addFiles();
    });
    connect(moreButton_, &QToolButton::clicked, this, [this] { showMoreMenu(); });
    connect(shareButton_, &QToolButton::clicked, this, [this] { showShareMenu(); });

    if (model_) {
        changes_ = model_->onChange([this] { refresh(); });
        // The pacer turns many stale notices in one frame into a single refreshWorkState call. It
        // is made before stale_ subscribes, because that callback uses it.
        readPacer_ = std::make_unique<FramePacer>([this] { model_->refreshWorkState(); });
        stale_ = model_->whenStale([this] { readPacer_->request(); });
    }
    // Fills the bar once at construction; with no model this returns at once and the label stays
    // blank.
    refresh();
}

void GalleryStatusBar::refresh() {
    if (!model_) return;
    const double value = model_->progress();
    // Rounding, not truncation: 0.9996 gives step 1000, a full bar.
    const int step = static_cast<int>(std::lround(value * progressSteps));
    // shownStep_ starts empty, so the first refresh always sets the value and the tooltip.
    if (step != shownStep_) {
        shownStep_ = step;
        // QProgressBar paints at once when its value moves, a paint and a
        // flush of its own besides the window's, every frame of a drain:
        // with its updates held over the change it is painted with the rest.
        progress_->setUpdatesEnabled(false);
        progress_->setValue(step);
        progress_->setUpdatesEnabled(true);  // asks for the usual, later paint
        progress_->setToolTip(QString::fromStdString(model_->percentTooltip()));
    }
    // The label is set on every refresh, even when the step did not move.
    stateLabel_->setText(QString::fromStdString(model_->stateText()));
}

QMenu* GalleryStatusBar::showMoreMenu() {
    if (!model_) return nullptr;
    // Named after the button for assistive technology; the menu's link entries call openLink_.
    QMenu* menu = buildPaneMenu(galleryMoreMenu(model_->actions(), openLink_), moreButton_->accessibleName(), this);
    menu->setObjectName("galleryMoreMenu");
    popUpAbove(menu, moreButton_);
    return menu;
}

QMenu* GalleryStatusBar::showShareMenu() {
    if (!model_) return nullptr;
    const auto entries = galleryShareMenu(model_->actions(), copyLinkToClipboard);
    if (entries.empty()) return nullptr;  // no usable address: nothing to share
    QMenu* menu = buildPaneMenu(entries, shareButton_->accessibleName(), this);
    menu->setObjectName("galleryShareMenu");
    popUpAbove(menu, shareButton_);
    return menu;
}

}  // namespace tolvane::shell
