#pragma once
// The upload pane's grid: one scroll area that paints only the headers and
// tiles in view (UploadGridLayout says where), however many tiles the
// source holds. It asks the source for the content of visible tiles only.
// A tile asks its thumbnail once it has stayed in view for
// kThumbnailDwell, and a tile that leaves before then does not ask: a fast
// scroll, or a drain turning the view over faster than the dwell, decodes
// no picture nobody could look at. A tile that stays in view while the
// drain shifts it a place at a time asks all the same, so the files
// waiting and uploading show their pictures; the decodes follow what stays
// in view, never the length of the queue. A view that holds still asks for
// all its tiles together, in view order, once the dwell is up; until then
// (and until the picture comes) a tile shows its plain background. A tile
// that leaves cancels what it asked and drops its picture. A picture is
// fitted to the tile's device size off the main thread when it arrives (and again after a
// resize; a paint before that shows a fast fit), so a paint only copies
// pixels, and pictures fitted together repaint together.
//
// The source's news (a status change, a tile moved to another section)
// costs only what is in view. A move shifts the tiles in view along with
// it, keeping what they read (only the moved tile's status is read again),
// and recounts the sections; the scroll range, the tiles that came into
// view and the repaint wait for the next frame (shell/common/frame_pacer.h),
// so many news in a turn, or in a frame, give one layout pass and one
// paint. That paint covers only the tiles and headers that show something
// else than the last frame left, by comparing the two; news of a tile out of
// view paints nothing. The scroll position and the thumbnails stay. With an
// error in the source it shows no sections.
//
// Keyboard: the arrows move the current tile, the menu key (or Shift+F10)
// opens its menu. Tab and Shift+Tab (and Up from a section's first row)
// reach the headers' buttons ("Retry Failed Uploads", "Resolve…"), which Enter
// or Space press; Tab from the widget before the grid lands on its first
// stop in reading order, Shift+Tab from the one after on its last; assistive technology sees the headers, their buttons
// and the visible tiles through upload_grid_accessible.h. Files dragged onto it are read off the main thread and,
// while it accepts drops and the drag holds files, it shows a dashed
// outline and hands the files over on the drop; folders are ignored.
//
// Main-thread widget. The source is not owned: the pane keeps it.

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/clock.h"
#include "presentation/upload_pane/upload_data_source.h"
#include "shell/upload_pane/thumbnail_fitting_queue.h"
#include "shell/upload_pane/upload_grid_layout.h"

class QMenu;

namespace tolvane {
class DragReading;
class Timer;
}

namespace tolvane::shell {

class FramePacer;
class TilePaintCache;

// A tile's tooltip: its file's name, why it has no picture and the error
// below it where there are.
QString tileToolTip(const UploadTileContent& content, const QString& whyNoPicture = {});
// What assistive technology reads of a tile: its file's name (and, when it
// has no picture, the sentence of why), and its kind and status ("RAW,
// Uploaded", "Failed: …") as the description.
QString tileAccessibleName(const UploadTileContent& content, const QString& whyNoPicture = {});
QString tileAccessibleDescription(const UploadTileContent& content);

class UploadGridView : public QAbstractScrollArea {
    Q_OBJECT

public:
    using MenuFactory = std::function<QMenu*(const UploadTileContent&, QWidget* parent)>;
    using FilesDropped = std::function<void(std::vector<std::filesystem::path> files)>;
    // Tells assistive technology that the tile at `path` changed from
    // `before`; announceTileStatus unless a test listens in its place.
    using StatusAnnouncer = std::function<void(UploadGridView* grid, UploadIndexPath path, const UploadStatus& before)>;

    static constexpr int kMargin = 10;
    // How long a tile stays in view at one place before it asks its
    // thumbnail (by the process clock): longer than a tile holds its place
    // while a drain moves the view, short enough that a still view fills in
    // at once.
    static constexpr std::chrono::milliseconds kThumbnailDwell{200};

    explicit UploadGridView(QWidget* parent = nullptr);
    ~UploadGridView() override;

    // Shows `source` (or nothing) from the top.
    void setDataSource(UploadDataSource* source);
    UploadDataSource* dataSource() const { return source_; }
    // Everything may have changed: counts, headers and visible tiles are read again.
    void reloadData();
    void setDestinationHeaderShown(bool shown);
    // The height of the status bar laid over the grid's bottom.
    void setAccessoryHeight(double height);
    void setMenuFactory(MenuFactory factory) { menuFactory_ = std::move(factory); }
    void setStatusAnnouncer(StatusAnnouncer announcer) { announcer_ = std::move(announcer); }
    void setAcceptsFileDrops(bool accepts);
    bool acceptsFileDrops() const { return acceptsDrops_; }
    void setFilesDropped(FilesDropped handler) { filesDropped_ = std::move(handler); }
    bool isReceivingDrag() const { return receivingDrag_; }
    // The current drag's items have been read (off the main thread).
    bool dragItemsRead() const;

    // The source's news (through the pane's delegate).
    void refreshItemStatus(UploadIndexPath path, UploadDataSource& source);
    void moveItem(UploadIndexPath from, UploadIndexPath to, UploadDataSource& source);
    void applyThumbnail(const std::shared_ptr<const ThumbnailImage>& image, const FileMediaAsset& asset);

    const UploadGridLayout& gridLayout() const { return layout_; }
    std::vector<UploadIndexPath> visibleTiles() const;
    const UploadTileContent* visibleContent(UploadIndexPath path) const;
    // Pictures and missing marks held for the visible tiles.
    bool hasThumbnail(const FileMediaAsset& asset) const;
    // The tile's side in device pixels, which held pictures are fitted to.
    int tileDeviceSide() const;
    bool isThumbnailMissing(const FileMediaAsset& asset) const;
    // Why the visible tile has no picture, as it says; empty when it has one
    // or nothing says why.
    QString whyNoPicture(const UploadTileContent& content) const;
    std::size_t thumbnailsHeld() const { return thumbnails_.size(); }
    // Files in view whose tiles wait out the dwell before asking.
    std::size_t thumbnailsAwaitingDwell() const { return dwelling_.size(); }
    qint64 thumbnailBytesHeld() const;
    std::optional<UploadIndexPath> currentTile() const { return current_; }
    void setCurrentTile(std::optional<UploadIndexPath> path);
    // Where a tile is drawn, in viewport coordinates.
    QRect tileViewportRect(UploadIndexPath path) const;
    QRect headerButtonViewportRect(int section) const;
    // The label a section's header shows (what painting reads), empty for a
    // section that takes no space.
    std::string shownHeaderLabel(int section);
    // The sections whose headers are in view, in order.
    std::vector<int> visibleHeaderSections() const;
    // A header's button title; empty when it has none.
    std::string headerButtonTitle(int section);
    // Runs a header's button as a click would; false when it has none.
    bool pressHeaderButton(int section);
    // The header button that has the keyboard instead of a tile.
    std::optional<int> focusedHeaderButton() const { return focusedButton_; }
    void setFocusedHeaderButton(std::optional<int> section);
    // The area the last paint covered (tests check what a change repaints).
    QRect lastPaintedRect() const { return lastPainted_; }
    QRegion lastPaintedRegion() const { return lastPaintedRegion_; }
    // How many times the viewport was painted, and how many times the
    // scroll range and the tiles in view were worked out again (tests count
    // what a burst of news costs).
    std::size_t paintCount() const { return paints_; }
    std::size_t layoutPasses() const { return layoutPasses_; }
    // How many header texts (the destination's title and subtitle, a
    // section's label) paints have drawn: a paint of tiles alone draws none.
    std::size_t headerTextsDrawn() const { return headerTextsDrawn_; }
    // The tile side in device pixels the thumbnails are asked at.
    int thumbnailPixelSize() const;
    // Where arriving pictures are fitted to the tiles (by default a thread
    // shared by the grids); tests run it by hand.
    void setThumbnailFittingExecutor(std::shared_ptr<Executor> executor);

signals:
    void currentTileChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct AssetHash {
        std::size_t operator()(const FileMediaAssetRef& asset) const { return FileMediaAssetRefHash{}(asset); }
    };
    using AssetSet = std::unordered_set<FileMediaAssetRef, AssetHash, FileMediaAssetRefEqual>;
    // The picture as it came and as fitted to the tile's device size: a
    // paint copies `fitted`; `picture` refits it when the tiles change size.
    // Fitting is smooth and off the main thread; a paint that comes first
    // makes a fast stand-in until the smooth one lands.
    struct HeldThumbnail {
        QImage picture;
        QImage fitted;
        int smoothSideAsked = 0;  // the device side of the smooth fit asked last
    };

    // A place Tab stops at within the grid: a header's button, or the
    // current tile of a section.
    struct FocusStop {
        int section = 0;
        bool button = false;
    };
    // What the last frame left on screen: each tile and header by the place
    // it was drawn at and what it showed there.
    struct ShownTile {
        QRect rect;
        FileMediaAssetRef asset;
        UploadStatus status;
        std::string typeLabel;
        bool missing = false;
        QString whyNoPicture;
    };
    struct ShownHeader {
        QRect rect;
        std::string label;
        std::string button;
    };
    struct Shown {
        std::vector<ShownTile> tiles;
        std::vector<ShownHeader> headers;
    };
    // How a tile was last painted whole at a place, whichever file it
    // showed: a place that shows another file now but looks the same (no
    // picture either way, the same status and marks) keeps its pixels.
    // While a drain shifts every tile in view by a place for each file
    // done, the waiting tiles without pictures look alike.
    struct PaintedLook {
        QRect rect;
        UploadStatus status;
        std::string typeLabel;
        bool missing = false;
        QString whyNoPicture;
        bool pictured = false;
        bool current = false;
        bool windowActive = false;
    };

    // Whether the place of `tile` shows what it would paint now (see PaintedLook).
    bool looksAsPainted(const ShownTile& tile) const;
    std::vector<FocusStop> focusStops();
    void focusStop(FocusStop stop);
    bool sourceHasError() const;
    // The sections' counts into the layout and the scroll range: one layout pass.
    void rebuildLayout();
    // The layout from the sections' counts alone (no widget is touched).
    void recountSections();
    // The next frame: the layout pass a move put off, then a repaint of
    // what shows differently.
    void frame();
    Shown shownNow();
    // The frame's state is what the screen shows (after a full repaint).
    void rememberShown();
    void repaintChanges();
    // Work a move or status put off, before anything reads the grid's state.
    void catchUp();
    // Reads the visible tiles' content (all afresh when `reread`), asks
    // thumbnails for new ones and lets go of those that left.
    void updateVisibleTiles(bool reread);
    void releaseAsset(const FileMediaAssetRef& asset, UploadIndexPath path);
    // Asks the thumbnails of the tiles that have stayed for the dwell, in
    // view order; the timer then waits for the next one due.
    void askDwelledThumbnails();
    void armDwellTimer();
    const UploadSectionHeaderContent& headerContent(int section);
    // The held picture fitted to the tiles' current device size: the smooth
    // fit when it has landed, else a fast stand-in while it is made.
    const QImage* fittedThumbnail(const FileMediaAssetRef& asset, HeldThumbnail& held);
    void applyFitted(std::vector<FittedThumbnail> batch);
    double scrollTop() const;
    QRectF contentRectToViewport(const GridRect& rect) const;
    void openMenu(UploadIndexPath path, QPoint globalPosition);
    void ensureVisible(UploadIndexPath path);
    void updateAccessibleDescription();
    void notifyAccessibleFocus();
    // Tells assistive technology of the tile at `path` if its status is not
    // the one it last said for that file.
    void announceStatusChange(UploadIndexPath path);
    void endDrag();
    std::optional<UploadIndexPath> tileAtViewportPoint(QPoint point) const;

    UploadDataSource* source_ = nullptr;
    UploadGridLayout layout_;
    bool destinationHeader_ = false;
    double accessoryHeight_ = 0;
    std::optional<UploadDestinationHeaderContent> destinationContent_;
    std::map<int, UploadSectionHeaderContent> headers_;
    std::map<UploadIndexPath, UploadTileContent> visible_;
    std::unordered_map<FileMediaAssetRef, HeldThumbnail, AssetHash, FileMediaAssetRefEqual> thumbnails_;
    // Files shown with the missing mark, each with the sentence of why (or none).
    std::unordered_map<FileMediaAssetRef, QString, AssetHash, FileMediaAssetRefEqual> missing_;
    AssetSet requested_;
    // Files in view not asked yet, with the time each came into view.
    std::unordered_map<FileMediaAssetRef, MonoTime, AssetHash, FileMediaAssetRefEqual> dwelling_;
    // Runs askDwelledThumbnails when the earliest of them is due.
    std::unique_ptr<Timer> dwellTimer_;
    // The status assistive technology last heard of each visible tile's
    // file (or saw as it came into view). Compared with the tile's content
    // instead, a change was lost whenever another tile's move read every
    // visible tile again before the change's own news came.
    std::unordered_map<FileMediaAssetRef, UploadStatus, AssetHash, FileMediaAssetRefEqual> said_;
    // The size the visible tiles' pictures were asked at: tiles that grow
    // past it ask again, so a picture is never scaled up to fill a tile.
    int askedPixelSize_ = 0;
    std::optional<UploadIndexPath> current_;
    std::optional<int> focusedButton_;
    MenuFactory menuFactory_;
    StatusAnnouncer announcer_;
    bool acceptsDrops_ = false;
    bool receivingDrag_ = false;
    FilesDropped filesDropped_;
    std::shared_ptr<DragReading> reading_;
    QRect lastPainted_;
    QRegion lastPaintedRegion_;
    std::size_t paints_ = 0;
    std::size_t layoutPasses_ = 0;
    std::size_t headerTextsDrawn_ = 0;
    // A move recounted the sections: the scroll range and the tiles in view
    // wait for the next frame.
    bool geometryPending_ = false;
    std::optional<Shown> shown_;
    std::map<std::pair<int, int>, PaintedLook> paintedLooks_;  // by the place's top, left
    std::unique_ptr<FramePacer> pacer_;
    // Fonts of the headers, made once per font change rather than per paint.
    QFont titleFont_, subtitleFont_, sectionFont_;
    // Glyphs and labels every tile paints alike, made once.
    std::unique_ptr<TilePaintCache> paintCache_;
    std::unique_ptr<ThumbnailFittingQueue> fitting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane::shell
