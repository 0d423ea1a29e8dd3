// A gallery's bar uploading, paused and finished with its "more" and share
// menus open, a watched folder's bar in three states and a failed tile's
// context menu, each at the bottom of a pane-sized host as the window
// shows it.

#include "upload_pane_bar_screens.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QMenu>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

#include "presentation/upload_pane/gallery_status_model.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "shell/upload_pane_bars/gallery_status_bar.h"
#include "shell/upload_pane_bars/upload_pane_status_bar.h"
#include "shell/upload_pane_bars/upload_tile_menu_builder.h"

namespace tolvane::screens {
namespace {

// A pane-sized host with the bar at its bottom, as the pane places it.
class PaneHost : public QWidget {
public:
    explicit PaneHost(const std::shared_ptr<UploadPaneAccessory>& accessory) {
        resize(640, 160);
        setAutoFillBackground(true);
        QPalette shade = palette();
        shade.setColor(QPalette::Window, shade.color(QPalette::Base));
        setPalette(shade);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        bar = shell::makeUploadPaneStatusBar(accessory, this);
        column->addWidget(bar);
    }
    QWidget* bar = nullptr;
};

// The pane with `menu` drawn where it pops up, above its button: a menu is
// a window of its own, so a grab of the pane alone would not show it.
QLabel& openMenuOver(QWidget& host, QMenu& menu, const char* buttonName) {
    static QLabel* picture = new QLabel;  // lives to the end of the run
    QApplication::processEvents();
    QPixmap canvas = host.grab();
    const QPixmap menuShot = menu.grab();
    auto* button = host.findChild<QToolButton*>(buttonName);
    const QPoint corner = button ? button->mapTo(&host, QPoint(0, 0)) : QPoint(0, host.height());
    QPainter painter(&canvas);
    // As on screen, a menu that would pass the edge is moved back inside.
    const QSize menuSize = menuShot.size() / menuShot.devicePixelRatio();
    const int x = std::max(0, std::min(corner.x(), host.width() - menuSize.width()));
    painter.drawPixmap(x, std::max(0, corner.y() - menuSize.height()), menuShot);
    painter.end();
    picture->setPixmap(canvas);
    picture->resize(canvas.size() / canvas.devicePixelRatio());
    return *picture;
}

}  // namespace

void renderUploadPaneBars(const SaveScreen& save) {
    NotificationCenter center;
    GallerySectionCounts counts{.uploading = 3, .duplicate = 0, .cancelled = 1, .error = 2, .completed = 120};
    GalleryPaneActions actions;
    actions.addFiles = [] {};
    actions.sectionCounts = [&] { return counts; };
    actions.webUri = [] { return std::optional<std::string>("https://jane.example.com/Trips/Lisbon"); };
    actions.nodeID = [] { return std::string("XyZ12"); };

    struct GalleryScreen {
        UploadWorkState state;
        const char* name;
    } galleries[] = {
        {UploadWorkState::uploading(120, 1245), "30-gallery-bar-uploading"},
        {UploadWorkState::paused(UploadPause::userRequested(), 120, 1245), "31-gallery-bar-paused"},
        {UploadWorkState::idle(1245, 1245), "32-gallery-bar-finished"},
        {UploadWorkState::idle(0, 0), "33-gallery-bar-no-uploads"},
    };
    for (const GalleryScreen& screen : galleries) {
        PaneHost host(std::make_shared<GalleryStatusModel>([state = screen.state] { return state; }, actions, center));
        host.show();
        save(&host, screen.name);
    }

    {
        PaneHost host(std::make_shared<GalleryStatusModel>(
            [] { return UploadWorkState::uploading(120, 1245); }, actions, center));
        host.move(200, 300);
        host.show();
        host.resize(640, 300);
        auto* bar = static_cast<shell::GalleryStatusBar*>(host.bar);
        if (QMenu* more = bar->showMoreMenu()) {
            save(&openMenuOver(host, *more, "moreButton"), "35-gallery-more-menu");
            more->close();
        }
        if (QMenu* share = bar->showShareMenu()) {
            save(&openMenuOver(host, *share, "shareButton"), "36-gallery-share-menu");
            share->close();
        }
    }

    using Kind = AutoUploadWorkState::Kind;
    struct FolderScreen {
        AutoUploadWorkState state;
        const char* name;
    } folders[] = {
        {AutoUploadWorkState::counted(Kind::uploading, 3, 12), "37-folder-bar-uploading"},
        {AutoUploadWorkState::paused(UploadPause::scheduled(WallTime{})), "38-folder-bar-paused"},
        {AutoUploadWorkState::of(Kind::scanning), "39-folder-bar-scanning"},
    };
    for (const FolderScreen& screen : folders) {
        PaneHost host(WatchedFolderStatusModel::make([state = screen.state] { return std::optional(state); }, center));
        host.show();
        save(&host, screen.name);
    }

    UploadTileContent tile;
    tile.asset = std::make_shared<FileMediaAsset>("/home/jane/Pictures/IMG_0001.jpg", FileType::image);
    tile.status.kind = UploadStatus::Kind::fatalError;
    auto nothing = [](const FileMediaAssetRef&) {};
    tile.actions = {nothing, nothing, nothing, nothing, nothing, nothing};
    QWidget owner;
    if (QMenu* menu = shell::buildUploadTileMenu(tile, &owner)) {
        menu->popup(QPoint(60, 60));
        save(menu, "40-tile-menu-failed");
        menu->close();
    }
}

}  // namespace tolvane::screens
