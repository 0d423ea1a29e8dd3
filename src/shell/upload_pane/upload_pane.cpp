#include "shell/upload_pane/upload_pane.h"

#include <QEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "autoupload/folder_manager.h"
#include "core/logging/log_system.h"
#include "platform/main_queue.h"
#include "shell/empty_view.h"
#include "shell/shell_text.h"
#include "shell/upload_pane/upload_pane_empty_state.h"
#include "store/account/authenticated_user_manager.h"
#include "uploads/upload_notifications.h"

namespace tolvane::shell {

// What the source talks to. It reaches the pane only while the pane lives
// and still shows that source.
class UploadPane::Delegate final : public UploadDataSourceDelegate {
public:
    explicit Delegate(UploadPane* pane) : pane_(pane) {}
    void detach() { pane_ = nullptr; }

    void reload() override {
        requireMainThread("UploadPane::reload");
        if (!pane_) return;
        pane_->grid_->reloadData();
        pane_->updateEmptyView();
    }
    void refreshItemStatus(UploadIndexPath path, UploadDataSource& source) override {
        requireMainThread("UploadPane::refreshItemStatus");
        if (pane_) pane_->grid_->refreshItemStatus(path, source);
    }
    void moveItem(UploadIndexPath from, UploadIndexPath to, UploadDataSource& source) override {
        requireMainThread("UploadPane::moveItem");
        if (pane_) pane_->grid_->moveItem(from, to, source);
    }
    void applyThumbnail(std::shared_ptr<const ThumbnailImage> image, const FileMediaAsset& asset,
                        UploadIndexPath) override {
        requireMainThread("UploadPane::applyThumbnail");
        if (pane_) pane_->grid_->applyThumbnail(image, asset);
    }

private:
    QPointer<UploadPane> pane_;
};

UploadPane::UploadPane(QWidget* parent) : QWidget(parent) {
    setObjectName("uploadPane");
    setAccessibleName(text("content_pane_name"));
    grid_ = new UploadGridView(this);
    emptyView_ = new EmptyView(this);
    // The message lies over the grid: a drag aimed at an empty gallery's
    // "drop photos here" must reach the grid beneath, which takes drops.
    emptyView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    accessoryHolder_ = new QWidget(this);
    accessoryHolder_->setObjectName("uploadPaneAccessory");
    // Tiles scroll under the status bar: it covers them whole.
    accessoryHolder_->setAutoFillBackground(true);
    auto* holderLayout = new QVBoxLayout(accessoryHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 8);
    accessoryHolder_->hide();

    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    QPointer<UploadPane> self(this);
    loggedOutObserver_ = ScopedObserver(center, center.addObserver(kUserLoggedOutNotification, [self, alive](const Notification&) {
        mainQueue().async([self, alive] {
            if (!alive.expired() && self) self->userLoggedOut();
        });
    }));
    const char* folderNews[] = {FolderManagerNotification::folderAdded, FolderManagerNotification::folderRemoved,
                                UploadNotification::uploadsCleared};
    for (std::size_t i = 0; i < std::size(folderNews); ++i) {
        foldersChangedObservers_[i] = ScopedObserver(center, center.addObserver(folderNews[i], [self, alive](const Notification&) {
            // Without a source the window says what the empty view shows.
            mainQueue().async([self, alive] {
                if (!alive.expired() && self && self->source_) self->updateEmptyView();
            });
        }));
    }
    updateEmptyView();
}

UploadPane::~UploadPane() {
    alive_.reset();
    if (delegate_) delegate_->detach();
    // The grid asks the source to cancel its thumbnails while both still exist.
    grid_->setDataSource(nullptr);
}

void UploadPane::setDataSource(std::shared_ptr<UploadDataSource> source) {
    requireMainThread("UploadPane::setDataSource");
    auto previous = std::move(source_);
    source_ = std::move(source);
    // A new delegate per source: an old source still holding the last one
    // can no longer reach this pane.
    if (delegate_) delegate_->detach();
    delegate_ = std::make_shared<Delegate>(this);
    // The delegate first: the grid asks thumbnails as soon as it shows tiles,
    // and their answers come back through it.
    if (source_) source_->setDelegate(delegate_);
    grid_->setDataSource(source_.get());
    updateEmptyView();
    if (source_) {
        source_->reloadUploads();
        if (auto accessory = source_->makeAccessory(); accessory && accessoryFactory_) {
            installAccessory(accessoryFactory_(accessory, accessoryHolder_));
        }
    } else {
        grid_->setAcceptsFileDrops(false);
        removeAccessory();
    }
    previous.reset();
}

void UploadPane::updateEmptyView() {
    requireMainThread("UploadPane::updateEmptyView");
    const auto state = paneEmptyState(source_.get());
    if (state) {
        emptyView_->setState(*state);
        emptyView_->show();
        emptyView_->raise();
        grid_->setDestinationHeaderShown(false);
        // Nothing to scroll beside a message.
        grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        emptyView_->hide();
        grid_->setDestinationHeaderShown(true);
        grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    accessoryHolder_->raise();
}

void UploadPane::installAccessory(QWidget* view) {
    if (!view) return;
    removeAccessory();
    view->setParent(accessoryHolder_);
    accessoryHolder_->layout()->addWidget(view);
    accessory_ = view;
    view->installEventFilter(this);
    accessoryHolder_->show();
    layoutOverlays();
}

void UploadPane::removeAccessory() {
    if (accessory_) {
        accessory_->removeEventFilter(this);
        accessory_->deleteLater();
        accessoryHolder_->layout()->removeWidget(accessory_);
        accessory_->hide();
    }
    accessory_ = nullptr;
    accessoryHolder_->hide();
    layoutOverlays();
}

void UploadPane::layoutOverlays() {
    const QRect area = rect();
    grid_->setGeometry(area);
    emptyView_->setGeometry(area);
    int height = 0;
    if (accessory_) {
        height = std::max(accessoryHolder_->sizeHint().height(), accessoryHolder_->minimumSizeHint().height());
        accessoryHolder_->setGeometry(0, area.height() - height, area.width(), height);
    }
    grid_->setAccessoryHeight(height);
}

void UploadPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

bool UploadPane::eventFilter(QObject* watched, QEvent* event) {
    // The status bar grew or shrank (its text wrapped, a row appeared).
    if (watched == accessory_ && event->type() == QEvent::LayoutRequest) layoutOverlays();
    return QWidget::eventFilter(watched, event);
}

void UploadPane::userLoggedOut() {
    TNLogger::shared().debug(LogSystem::app, "UploadCollectionViewController handling user logout.");
    setDataSource(nullptr);
}

}  // namespace tolvane::shell
