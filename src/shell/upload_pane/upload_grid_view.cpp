#include "shell/upload_pane/upload_grid_view.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <utility>

#include "presentation/source_actions/drag_reading.h"
#include "platform/main_queue.h"
#include "platform/timer.h"
#include "shell/common/frame_pacer.h"
#include "shell/common/tool_tip_within_screen.h"
#include "shell/shell_text.h"
#include "shell/source_actions/dropped_urls.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "shell/upload_pane/tile_paint_cache.h"
#include "shell/upload_pane/tile_thumbnail_fitting.h"
#include "shell/upload_pane/upload_tile_painter.h"
#include "shell/upload_pane/upload_grid_accessible.h"
#include "shell/upload_pane/upload_tile_presentation.h"

namespace tolvane::shell {

namespace {

constexpr int kHeaderButtonWidth = 110;
// The outline leaves the status bar's strip alone.
constexpr int kDropOutlineBottomGap = 55;

bool sameAsset(const FileMediaAssetRef& a, const FileMediaAssetRef& b) {
    return a == b || (a && b && *a == *b);
}

bool sameStatus(const UploadStatus& a, const UploadStatus& b) {
    return a.kind == b.kind && a.progress == b.progress && a.strategy == b.strategy && a.message == b.message;
}

// Where a tile stands after the one at `from` went to `to`: taken out of
// its section, then put in at its new place (what the source did).
UploadIndexPath shiftedByMove(UploadIndexPath path, UploadIndexPath from, UploadIndexPath to) {
    if (path == from) return to;
    if (path.section == from.section && path.item > from.item) --path.item;
    if (path.section == to.section && path.item >= to.item) ++path.item;
    return path;
}

QString fileNameOf(const FileMediaAssetRef& asset) {
    if (!asset) return {};
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(asset->urlText()))).fileName();
}

}  // namespace

QString tileToolTip(const UploadTileContent& content, const QString& whyNoPicture) {
    // Which file it is, always; why it has no picture and why it failed below that.
    QString tooltip = fileNameOf(content.asset);
    if (!whyNoPicture.isEmpty()) tooltip += (tooltip.isEmpty() ? "" : "\n") + whyNoPicture;
    if (const auto error = presentationOf(content.status).tooltip) {
        if (!tooltip.isEmpty()) tooltip += '\n';
        tooltip += QString::fromStdString(*error);
    }
    return tooltip;
}

QString tileAccessibleName(const UploadTileContent& content, const QString& whyNoPicture) {
    if (whyNoPicture.isEmpty()) return fileNameOf(content.asset);
    return fileNameOf(content.asset) + ", no picture: " + whyNoPicture;
}

QString tileAccessibleDescription(const UploadTileContent& content) {
    const QString status = QString::fromStdString(spokenStatus(content.status));
    return content.typeLabel.empty() ? status : QString::fromStdString(content.typeLabel) + ", " + status;
}

UploadGridView::UploadGridView(QWidget* parent)
    : QAbstractScrollArea(parent), reading_(DragReading::create()), paintCache_(std::make_unique<TilePaintCache>()) {
    // Before anything below tells assistive technology of a change: the
    // first such event makes Qt build (and keep) this widget's interface.
    installUploadGridAccessibility();
    setObjectName("uploadGrid");
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always there, so the columns do not change when the tiles outgrow the view.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(false);
    // The paint fills all it repaints with the base colour itself: the
    // viewport's own fill of the same area first was a second pass over
    // every pixel of every frame.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(30);
    setAccessibleName(text("content_pane_name"));
    pacer_ = std::make_unique<FramePacer>([this] { frame(); });
    changeEvent(nullptr);
    setThumbnailFittingExecutor(nullptr);
    // One made while the base class was being built (a screen reader asks
    // from the start) is a plain scroll area's, without tiles: drop it.
    forgetForeignAccessible(this);
}

UploadGridView::~UploadGridView() {
    alive_.reset();
    dwellTimer_.reset();
    pacer_.reset();
    reading_->end();
}

void UploadGridView::setDataSource(UploadDataSource* source) {
    requireMainThread("UploadGridView::setDataSource");
    // The tiles of the old source let go of their thumbnails through it.
    for (const auto& [path, content] : visible_) {
        if (source_ && content.asset) source_->cancelThumbnail(*content.asset, path);
    }
    visible_.clear();
    said_.clear();
    thumbnails_.clear();
    missing_.clear();
    requested_.clear();
    dwelling_.clear();
    dwellTimer_.reset();
    current_.reset();
    focusedButton_.reset();
    source_ = source;
    if (!source_) setAcceptsFileDrops(false);
    // Scrolling to the top reads what is visible: not through the old geometry.
    layout_ = UploadGridLayout();
    verticalScrollBar()->setValue(0);
    reloadData();
}

bool UploadGridView::sourceHasError() const { return source_ && source_->error().has_value(); }

void UploadGridView::reloadData() {
    requireMainThread("UploadGridView::reloadData");
    headers_.clear();
    destinationContent_.reset();
    rebuildLayout();
    updateVisibleTiles(true);
    if (current_ && !layout_.tileRect(*current_)) current_.reset();
    if (focusedButton_ && headerButtonTitle(*focusedButton_).empty()) focusedButton_.reset();
    // Focus kept across a new source lands on its first tile.
    if (!current_ && hasFocus()) current_ = layout_.firstTile();
    updateAccessibleDescription();
    viewport()->update();
    rememberShown();
}

void UploadGridView::setDestinationHeaderShown(bool shown) {
    if (destinationHeader_ == shown) return;
    destinationHeader_ = shown;
    rebuildLayout();
    updateVisibleTiles(false);
    viewport()->update();
    rememberShown();
}

void UploadGridView::setAccessoryHeight(double height) {
    if (accessoryHeight_ == height) return;
    accessoryHeight_ = height;
    rebuildLayout();
    updateVisibleTiles(false);
    viewport()->update();
    rememberShown();
}

void UploadGridView::setAcceptsFileDrops(bool accepts) {
    acceptsDrops_ = accepts;
    if (!accepts) endDrag();
}

void UploadGridView::rebuildLayout() {
    ++layoutPasses_;
    geometryPending_ = false;
    recountSections();
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(layout_.contentHeight())) - page));
}

void UploadGridView::recountSections() {
    UploadGridLayout::Input input;
    input.containerWidth = std::max(viewport()->width() - 2 * kMargin, 0);
    input.destinationHeader = destinationHeader_;
    input.accessoryHeight = accessoryHeight_;
    // A source in error shows no sections at all.
    if (source_ && !sourceHasError()) {
        const int sections = std::max(source_->numberOfSections(), 0);
        input.itemCounts.reserve(static_cast<std::size_t>(sections));
        for (int section = 0; section < sections; ++section) input.itemCounts.push_back(source_->numberOfItems(section));
    }
    layout_ = UploadGridLayout(std::move(input));
}

void UploadGridView::catchUp() { pacer_->runPending(); }

void UploadGridView::frame() {
    if (geometryPending_) {
        // Setting the range may scroll (the content got shorter), which
        // reads what came into view and repaints all.
        rebuildLayout();
        if (current_ && !layout_.tileRect(*current_)) current_.reset();
        updateVisibleTiles(false);
    }
    repaintChanges();
}

UploadGridView::Shown UploadGridView::shownNow() {
    Shown shown;
    const QRect area = viewport()->rect();
    shown.tiles.reserve(visible_.size());
    for (const auto& [path, content] : visible_) {
        const QRect rect = tileViewportRect(path);
        if (!rect.intersects(area)) continue;
        const bool missing = content.isThumbnailMissing || (content.asset && missing_.contains(content.asset));
        shown.tiles.push_back({rect, content.asset, content.status, content.typeLabel, missing, whyNoPicture(content)});
    }
    if (!source_) return shown;
    for (int section : visibleHeaderSections()) {
        const auto* found = layout_.section(section);
        if (!found) continue;
        const auto& content = headerContent(section);
        shown.headers.push_back({contentRectToViewport(found->header).toAlignedRect(), content.label,
                                 content.buttonAction ? content.buttonTitle : std::string()});
    }
    return shown;
}

void UploadGridView::rememberShown() { shown_ = shownNow(); }

void UploadGridView::repaintChanges() {
    Shown now = shownNow();
    if (!shown_) {
        viewport()->update();
        shown_ = std::move(now);
        return;
    }
    // Each place compared with what stood there: a tile that shifted by one
    // shows another file in the same place, a section that moved down shows
    // its header elsewhere, and a place left empty is painted over.
    QRegion changed;
    auto key = [](const QRect& rect) { return std::pair(rect.y(), rect.x()); };
    std::map<std::pair<int, int>, const ShownTile*> before;
    for (const auto& tile : shown_->tiles) before.emplace(key(tile.rect), &tile);
    for (const auto& tile : now.tiles) {
        auto old = before.find(key(tile.rect));
        if (old == before.end()) {
            changed += tile.rect;
            continue;
        }
        const ShownTile& was = *old->second;
        const bool anotherFile = !sameAsset(was.asset, tile.asset);
        if (was.rect != tile.rect || (anotherFile && !looksAsPainted(tile)) || !sameStatus(was.status, tile.status) ||
            was.typeLabel != tile.typeLabel || was.missing != tile.missing || was.whyNoPicture != tile.whyNoPicture) {
            changed += tile.rect | was.rect;
        }
        before.erase(old);
    }
    for (const auto& [place, tile] : before) changed += tile->rect;
    for (const auto& header : now.headers) {
        const bool same = std::any_of(shown_->headers.begin(), shown_->headers.end(), [&](const ShownHeader& was) {
            return was.rect == header.rect && was.label == header.label && was.button == header.button;
        });
        if (!same) changed += header.rect;
    }
    for (const auto& was : shown_->headers) {
        const bool kept = std::any_of(now.headers.begin(), now.headers.end(),
                                      [&](const ShownHeader& header) { return header.rect == was.rect; });
        if (!kept) changed += was.rect;
    }
    shown_ = std::move(now);
    if (!changed.isEmpty()) viewport()->update(changed);
}

bool UploadGridView::looksAsPainted(const ShownTile& tile) const {
    const auto painted = paintedLooks_.find(std::pair(tile.rect.y(), tile.rect.x()));
    if (painted == paintedLooks_.end()) return false;
    const PaintedLook& look = painted->second;
    // A picture is its file's own: a place that showed one, or will, changes.
    const bool pictured = tile.asset && thumbnails_.contains(tile.asset);
    const bool current = hasFocus() && !focusedButton_ && current_ && tileViewportRect(*current_) == tile.rect;
    return look.rect == tile.rect && !look.pictured && !pictured && sameStatus(look.status, tile.status) &&
           look.typeLabel == tile.typeLabel && look.missing == tile.missing &&
           look.whyNoPicture == (tile.missing ? tile.whyNoPicture : QString()) && look.current == current &&
           look.windowActive == isActiveWindow();
}

double UploadGridView::scrollTop() const { return verticalScrollBar()->value(); }

QRectF UploadGridView::contentRectToViewport(const GridRect& rect) const {
    return QRectF(rect.x + kMargin, rect.y - scrollTop(), rect.width, rect.height);
}

QRect UploadGridView::tileViewportRect(UploadIndexPath path) const {
    const auto rect = layout_.tileRect(path);
    return rect ? contentRectToViewport(*rect).toAlignedRect() : QRect();
}

QRect UploadGridView::headerButtonViewportRect(int section) const {
    const auto* found = layout_.section(section);
    if (!found) return {};
    const QRectF header = contentRectToViewport(found->header);
    return QRectF(header.right() - kHeaderButtonWidth, header.top(), kHeaderButtonWidth, header.height())
        .toAlignedRect();
}

std::vector<int> UploadGridView::visibleHeaderSections() const {
    return layout_.headersIn(scrollTop(), scrollTop() + viewport()->height());
}

std::string UploadGridView::headerButtonTitle(int section) {
    if (!source_ || !layout_.section(section)) return {};
    const auto& content = headerContent(section);
    return content.buttonAction ? content.buttonTitle : std::string();
}

bool UploadGridView::pressHeaderButton(int section) {
    if (headerButtonTitle(section).empty()) return false;
    // A copy: the action may reload the source and so the headers.
    auto action = headerContent(section).buttonAction;
    action();
    return true;
}

void UploadGridView::setFocusedHeaderButton(std::optional<int> section) {
    if (section && headerButtonTitle(*section).empty()) section.reset();
    if (section == focusedButton_) return;
    focusedButton_ = section;
    if (section) {
        // The header sits just above its section's first tile.
        const auto* found = layout_.section(*section);
        const double top = found->header.y;
        if (top < scrollTop() || top + found->header.height > scrollTop() + viewport()->height()) {
            verticalScrollBar()->setValue(static_cast<int>(std::floor(top)));
        }
    }
    viewport()->update();
    notifyAccessibleFocus();
}

std::string UploadGridView::shownHeaderLabel(int section) {
    if (!source_ || !layout_.section(section)) return {};
    return headerContent(section).label;
}

int UploadGridView::tileDeviceSide() const {
    return shell::tileDeviceSide(layout_.tileSide(), viewport()->devicePixelRatioF());
}

const QImage* UploadGridView::fittedThumbnail(const FileMediaAssetRef& asset, HeldThumbnail& held) {
    const int side = tileDeviceSide();
    if (held.fitted.isNull() || held.fitted.width() != side) {
        // Painted before the smooth fit landed (or the tiles changed size):
        // a fast stand-in now, the smooth one from the fitting thread.
        const double ratio = viewport()->devicePixelRatioF();
        held.fitted = fitThumbnailToTile(held.picture, side, ratio, Qt::FastTransformation);
        if (held.smoothSideAsked != side) {
            held.smoothSideAsked = side;
            fitting_->fit(asset, held.picture, side, ratio);
        }
    }
    return held.fitted.isNull() ? nullptr : &held.fitted;
}

void UploadGridView::applyFitted(std::vector<FittedThumbnail> batch) {
    requireMainThread("UploadGridView::applyFitted");
    const int side = tileDeviceSide();
    QRegion changed;
    for (auto& fitted : batch) {
        auto held = thumbnails_.find(fitted.asset);
        // A picture replaced or tiles resized meanwhile: that fit is stale.
        if (held == thumbnails_.end() || held->second.picture.cacheKey() != fitted.pictureKey ||
            fitted.deviceSide != side || fitted.fitted.isNull()) {
            continue;
        }
        held->second.fitted = std::move(fitted.fitted);
        for (const auto& [path, content] : visible_) {
            if (content.asset && *content.asset == *fitted.asset) changed += tileViewportRect(path);
        }
    }
    // One repaint for the whole batch.
    if (!changed.isEmpty()) viewport()->update(changed);
}

void UploadGridView::setThumbnailFittingExecutor(std::shared_ptr<Executor> executor) {
    // Fits asked of the old queue never land: the next paint asks again.
    for (auto& [asset, held] : thumbnails_) held.smoothSideAsked = 0;
    fitting_ = std::make_unique<ThumbnailFittingQueue>(
        [this](std::vector<FittedThumbnail> batch) { applyFitted(std::move(batch)); }, std::move(executor));
}

int UploadGridView::thumbnailPixelSize() const {
    // Steps of 64 device pixels, so a small resize asks no new pictures.
    const double side = layout_.tileSide() * devicePixelRatioF();
    return std::max(64, static_cast<int>(std::ceil(side / 64.0)) * 64);
}

std::vector<UploadIndexPath> UploadGridView::visibleTiles() const {
    // Tiles a move pushed out of view go with the next frame; until then
    // they are held, not shown.
    const QRect area = viewport()->rect();
    std::vector<UploadIndexPath> paths;
    paths.reserve(visible_.size());
    for (const auto& [path, content] : visible_) {
        if (!geometryPending_ || tileViewportRect(path).intersects(area)) paths.push_back(path);
    }
    return paths;
}

const UploadTileContent* UploadGridView::visibleContent(UploadIndexPath path) const {
    auto found = visible_.find(path);
    return found == visible_.end() ? nullptr : &found->second;
}

bool UploadGridView::hasThumbnail(const FileMediaAsset& asset) const {
    for (const auto& [held, image] : thumbnails_) {
        if (*held == asset) return true;
    }
    return false;
}

bool UploadGridView::isThumbnailMissing(const FileMediaAsset& asset) const {
    for (const auto& [held, why] : missing_) {
        if (*held == asset) return true;
    }
    return false;
}

QString UploadGridView::whyNoPicture(const UploadTileContent& content) const {
    if (!content.asset) return {};
    const auto found = missing_.find(content.asset);
    return found == missing_.end() ? QString() : found->second;
}

qint64 UploadGridView::thumbnailBytesHeld() const {
    qint64 bytes = 0;
    for (const auto& [asset, held] : thumbnails_) bytes += held.picture.sizeInBytes() + held.fitted.sizeInBytes();
    return bytes;
}

void UploadGridView::updateVisibleTiles(bool reread) {
    const double top = scrollTop();
    const auto paths = source_ && !sourceHasError() ? layout_.tilesIn(top, top + viewport()->height())
                                                    : std::vector<UploadIndexPath>{};
    std::map<UploadIndexPath, UploadTileContent> next;
    for (const auto& path : paths) {
        auto old = visible_.find(path);
        if (!reread && old != visible_.end()) {
            next.emplace(path, std::move(old->second));
            visible_.erase(old);
        } else {
            next.emplace(path, source_->itemContent(path));
        }
    }
    // What left the view (or now shows another asset) lets go of its picture,
    // unless another visible tile shows an equal asset.
    AssetSet stillShown;
    for (const auto& [path, content] : next) {
        if (content.asset) stillShown.insert(content.asset);
    }
    for (const auto& [path, content] : visible_) {
        if (content.asset && !stillShown.contains(content.asset)) releaseAsset(content.asset, path);
    }
    visible_ = std::move(next);
    for (auto said = said_.begin(); said != said_.end();) {
        said = stillShown.contains(said->first) ? std::next(said) : said_.erase(said);
    }
    for (const auto& [path, content] : visible_) {
        if (content.asset) said_.try_emplace(content.asset, content.status);
    }
    const int pixelSize = thumbnailPixelSize();
    if (pixelSize > askedPixelSize_) {
        // Pictures held meanwhile stay until the larger ones come.
        for (const auto& [path, content] : visible_) {
            if (content.asset && requested_.erase(content.asset)) source_->cancelThumbnail(*content.asset, path);
        }
    }
    askedPixelSize_ = pixelSize;
    // New files start their dwell; those already waiting keep the time they came.
    const MonoTime now = currentClock().monotonicNow();
    for (const auto& [path, content] : visible_) {
        if (!content.asset || requested_.contains(content.asset)) continue;
        if (content.isThumbnailMissing) {
            missing_.try_emplace(content.asset);
            continue;
        }
        dwelling_.try_emplace(content.asset, now);
    }
    armDwellTimer();
}

void UploadGridView::armDwellTimer() {
    if (dwelling_.empty()) {
        dwellTimer_.reset();
        return;
    }
    // An armed timer is due no later than any waiting file: files only join
    // later. One whose file left meanwhile fires early, asks nothing and re-arms.
    if (dwellTimer_) return;
    MonoTime earliest = dwelling_.begin()->second;
    for (const auto& [asset, since] : dwelling_) earliest = std::min(earliest, since);
    const auto delay = std::max(std::chrono::nanoseconds(0),
                                std::chrono::nanoseconds(earliest + kThumbnailDwell - currentClock().monotonicNow()));
    dwellTimer_ = Timer::once(mainQueue(), delay, [this] { askDwelledThumbnails(); });
}

void UploadGridView::askDwelledThumbnails() {
    // A move may have pushed tiles out of view: the frame it put off says
    // which tiles are still there before any of them asks.
    catchUp();
    dwellTimer_.reset();
    if (!source_ || sourceHasError()) {
        dwelling_.clear();
        return;
    }
    const MonoTime now = currentClock().monotonicNow();
    const int pixelSize = askedPixelSize_;
    for (const auto& [path, content] : visible_) {
        if (!content.asset) continue;
        auto since = dwelling_.find(content.asset);
        if (since == dwelling_.end() || now - since->second < kThumbnailDwell) continue;
        dwelling_.erase(since);
        requested_.insert(content.asset);
        source_->requestThumbnail(content.asset, path, pixelSize);
    }
    armDwellTimer();
}

void UploadGridView::releaseAsset(const FileMediaAssetRef& asset, UploadIndexPath path) {
    if (requested_.erase(asset) && source_) source_->cancelThumbnail(*asset, path);
    dwelling_.erase(asset);
    thumbnails_.erase(asset);
    missing_.erase(asset);
}

const UploadSectionHeaderContent& UploadGridView::headerContent(int section) {
    auto found = headers_.find(section);
    if (found == headers_.end()) found = headers_.emplace(section, source_->sectionHeader(section)).first;
    return found->second;
}

void UploadGridView::refreshItemStatus(UploadIndexPath path, UploadDataSource& source) {
    requireMainThread("UploadGridView::refreshItemStatus");
    auto found = visible_.find(path);
    if (found == visible_.end()) return;
    found->second.status = source.uploadStatus(path);
    // Shown with the next frame: progress comes far more often than frames.
    pacer_->request();
    announceStatusChange(path);
    if (current_ == path) updateAccessibleDescription();
}

void UploadGridView::moveItem(UploadIndexPath from, UploadIndexPath to, UploadDataSource& source) {
    requireMainThread("UploadGridView::moveItem");
    if (&source != source_ || sourceHasError()) return;
    // Counts changed in two sections, and their headers say so; the tiles
    // between the two places shifted by one. The tiles in view move along
    // with what they read: only the moved one's status is read again. What
    // comes into view, the scroll range and the repaint wait for the frame.
    headers_.erase(from.section);
    headers_.erase(to.section);
    recountSections();
    // A tile that shifts by a place keeps its dwell: while uploads drain,
    // every tile in view shifts with each file done, and a person watching
    // the drain looks at them all the same. Only a tile that leaves the
    // view starts again; one that stays for the dwell gets its picture.
    std::map<UploadIndexPath, UploadTileContent> shifted;
    for (auto& [path, content] : visible_) shifted.emplace(shiftedByMove(path, from, to), std::move(content));
    visible_ = std::move(shifted);
    const bool movedInView = visible_.contains(to);
    if (movedInView) visible_.find(to)->second.status = source.uploadStatus(to);
    const bool hadCurrent = current_.has_value();
    if (current_ && *current_ == from) current_ = to;
    if (current_ && !layout_.tileRect(*current_)) current_.reset();
    geometryPending_ = true;
    pacer_->request();
    // A tile moves between sections when its status changes (to Completed,
    // to Error); one that leaves the view with it is not said.
    if (movedInView && tileViewportRect(to).intersects(viewport()->rect())) announceStatusChange(to);
    if (hadCurrent) updateAccessibleDescription();
}

void UploadGridView::applyThumbnail(const std::shared_ptr<const ThumbnailImage>& image, const FileMediaAsset& asset) {
    requireMainThread("UploadGridView::applyThumbnail");
    const auto* picture = dynamic_cast<const QtThumbnailImage*>(image.get());
    if (image && !picture) return;  // not a picture this shell made
    for (const auto& [path, content] : visible_) {
        if (!content.asset || !(*content.asset == asset)) continue;
        if (picture && !picture->image().isNull()) {
            // Fitted off the main thread; the tile repaints when it lands.
            auto& held = thumbnails_[content.asset];
            if (held.picture.cacheKey() != picture->image().cacheKey()) {
                held.picture = picture->image();
                held.fitted = QImage();
                held.smoothSideAsked = tileDeviceSide();
                fitting_->fit(content.asset, held.picture, held.smoothSideAsked, viewport()->devicePixelRatioF());
            }
            missing_.erase(content.asset);
            continue;
        }
        missing_.insert_or_assign(content.asset, picture ? picture->whyNoPicture() : QString());
        thumbnails_.erase(content.asset);
        viewport()->update(tileViewportRect(path));
        if (current_ == path) updateAccessibleDescription();
    }
}

void UploadGridView::setCurrentTile(std::optional<UploadIndexPath> path) {
    // Scrolling to it needs the scroll range a move may have put off.
    catchUp();
    if (path && !layout_.tileRect(*path)) path.reset();
    if (path == current_) return;
    if (current_) viewport()->update(tileViewportRect(*current_));
    current_ = path;
    if (current_) {
        ensureVisible(*current_);
        viewport()->update(tileViewportRect(*current_));
    }
    updateAccessibleDescription();
    notifyAccessibleFocus();
    emit currentTileChanged();
}

void UploadGridView::ensureVisible(UploadIndexPath path) {
    const auto rect = layout_.tileRect(path);
    if (!rect) return;
    const double top = scrollTop();
    const double visibleBottom = top + viewport()->height() - accessoryHeight_;
    if (rect->y < top) {
        verticalScrollBar()->setValue(static_cast<int>(std::floor(rect->y - UploadGridLayout::kSpacing)));
    } else if (rect->bottom() > visibleBottom) {
        verticalScrollBar()->setValue(static_cast<int>(std::ceil(rect->bottom() + UploadGridLayout::kSpacing -
                                                                  viewport()->height() + accessoryHeight_)));
    }
}

void UploadGridView::updateAccessibleDescription() {
    const auto* content = current_ ? visibleContent(*current_) : nullptr;
    if (!content) {
        viewport()->setAccessibleName(accessibleName());
        viewport()->setAccessibleDescription({});
        return;
    }
    viewport()->setAccessibleName(tileAccessibleName(*content, whyNoPicture(*content)));
    viewport()->setAccessibleDescription(tileAccessibleName(*content, whyNoPicture(*content)) + ", " +
                                         tileAccessibleDescription(*content));
}

void UploadGridView::announceStatusChange(UploadIndexPath path) {
    const auto* content = visibleContent(path);
    if (!content || !content->asset) return;
    auto [said, first] = said_.try_emplace(content->asset, content->status);
    if (first || spokenStatus(said->second) == spokenStatus(content->status)) return;
    const UploadStatus before = std::exchange(said->second, content->status);
    (announcer_ ? announcer_ : announceTileStatus)(this, path, before);
}

void UploadGridView::notifyAccessibleFocus() {
    if (!QAccessible::isActive() || !hasFocus()) return;
    if (auto* item = focusedAccessibleItem(this)) {
        QAccessibleEvent event(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

std::optional<UploadIndexPath> UploadGridView::tileAtViewportPoint(QPoint point) const {
    return layout_.tileAt(point.x() - kMargin, point.y() + scrollTop());
}

void UploadGridView::changeEvent(QEvent* event) {
    if (event) QAbstractScrollArea::changeEvent(event);
    if (event && event->type() != QEvent::FontChange) return;
    titleFont_ = font();
    titleFont_.setPixelSize(20);
    titleFont_.setBold(true);
    subtitleFont_ = font();
    subtitleFont_.setPixelSize(12);
    sectionFont_ = font();
    sectionFont_.setPixelSize(11);
    sectionFont_.setBold(true);
}

void UploadGridView::paintEvent(QPaintEvent* event) {
    ++paints_;
    lastPainted_ = event->rect();
    lastPaintedRegion_ = event->region();
    QPainter painter(viewport());
    const QPalette& colours = palette();
    painter.fillRect(event->rect(), colours.color(QPalette::Base));
    const double top = scrollTop();
    const double bottom = top + viewport()->height();

    // Headers only where the paint covers them: laying out their text was
    // most of a frame that repainted a few tiles.
    const auto destination = layout_.destinationHeader();
    if (destination && source_ && destination->bottom() > top &&
        event->region().intersects(contentRectToViewport(*destination).toAlignedRect())) {
        if (!destinationContent_) destinationContent_ = source_->destinationHeader();
        const QRectF box = contentRectToViewport(*destination);
        headerTextsDrawn_ += 2;
        painter.setFont(titleFont_);
        painter.setPen(colours.color(QPalette::WindowText));
        painter.drawText(box.adjusted(0, 12, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(destinationContent_->title));
        painter.setFont(subtitleFont_);
        painter.setPen(colours.color(QPalette::PlaceholderText));
        painter.drawText(box.adjusted(0, 42, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(destinationContent_->subtitle));
    }

    for (int section : layout_.headersIn(top, bottom)) {
        const auto& content = headerContent(section);
        const QRectF box = contentRectToViewport(layout_.section(section)->header);
        if (!event->region().intersects(box.toAlignedRect())) continue;
        ++headerTextsDrawn_;
        painter.setFont(sectionFont_);
        painter.setPen(colours.color(QPalette::PlaceholderText));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(content.label));
        if (content.buttonAction && !content.buttonTitle.empty()) {
            QStyleOptionButton button;
            button.initFrom(viewport());
            button.rect = headerButtonViewportRect(section);
            button.text = QString::fromStdString(content.buttonTitle);
            button.state |= QStyle::State_Raised;
            if (hasFocus() && focusedButton_ == section) button.state |= QStyle::State_HasFocus;
            style()->drawControl(QStyle::CE_PushButton, &button, &painter, viewport());
        }
    }

    // The tiles' fonts derive from the grid's, whichever header was drawn last.
    painter.setFont(font());
    UploadTileLook look;
    look.windowActive = isActiveWindow();
    look.cache = paintCache_.get();
    // What this paint covers no longer shows what was painted there before.
    for (auto painted = paintedLooks_.begin(); painted != paintedLooks_.end();) {
        painted = event->region().intersects(painted->second.rect) ? paintedLooks_.erase(painted) : std::next(painted);
    }
    for (const auto& [path, content] : visible_) {
        const auto place = layout_.tileRect(path);
        if (!place) continue;
        const QRectF box = contentRectToViewport(*place);
        // Only what the paint covers: a frame repaints the changed tiles alone.
        const QRect aligned = box.toAlignedRect();
        if (!event->region().intersects(aligned)) continue;
        auto thumbnail = content.asset ? thumbnails_.find(content.asset) : thumbnails_.end();
        look.thumbnail = thumbnail == thumbnails_.end() ? nullptr : fittedThumbnail(thumbnail->first, thumbnail->second);
        look.thumbnailMissing = content.isThumbnailMissing || (content.asset && missing_.contains(content.asset));
        look.whyNoPicture = look.thumbnailMissing ? whyNoPicture(content) : QString();
        look.current = hasFocus() && !focusedButton_ && current_ == path;
        paintUploadTile(painter, box, content, look, colours);
        // Kept only for a tile painted whole: part of one may still show what was there.
        if (event->region().intersected(aligned) == QRegion(aligned)) {
            paintedLooks_.insert_or_assign(std::pair(aligned.y(), aligned.x()),
                                           PaintedLook{aligned, content.status, content.typeLabel, look.thumbnailMissing,
                                                       look.whyNoPicture, look.thumbnail != nullptr, look.current,
                                                       look.windowActive});
        }
    }

    if (receivingDrag_) {
        const QRectF outline = QRectF(viewport()->rect())
                                   .adjusted(0, 0, 0, -kDropOutlineBottomGap)
                                   .adjusted(4, 4, -4, -4);
        QPen pen(colours.color(QPalette::Highlight), 2);
        pen.setDashPattern({10.0 / 2, 4.0 / 2});  // dash lengths count in pen widths
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outline, 5, 5);
    }
}

void UploadGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The columns follow the width; nothing is read again but what comes into view.
    rebuildLayout();
    updateVisibleTiles(false);
    rememberShown();
}

void UploadGridView::scrollContentsBy(int, int) {
    updateVisibleTiles(false);
    viewport()->update();
    rememberShown();
}

void UploadGridView::keyPressEvent(QKeyEvent* event) {
    catchUp();
    using Direction = UploadGridLayout::Direction;
    if (focusedButton_) {
        const int section = *focusedButton_;
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                pressHeaderButton(section);
                event->accept();
                return;
            case Qt::Key_Down:
            case Qt::Key_Right: {
                // Into the section below the button.
                setFocusedHeaderButton(std::nullopt);
                if (!current_ || current_->section != section) setCurrentTile(UploadIndexPath{section, 0});
                event->accept();
                return;
            }
            default: QAbstractScrollArea::keyPressEvent(event); return;
        }
    }
    std::optional<Direction> direction;
    switch (event->key()) {
        case Qt::Key_Left: direction = Direction::left; break;
        case Qt::Key_Right: direction = Direction::right; break;
        case Qt::Key_Up: direction = Direction::up; break;
        case Qt::Key_Down: direction = Direction::down; break;
        case Qt::Key_Menu:
            if (current_) openMenu(*current_, viewport()->mapToGlobal(tileViewportRect(*current_).center()));
            event->accept();
            return;
        case Qt::Key_F10:
            if (event->modifiers() & Qt::ShiftModifier) {
                if (current_) openMenu(*current_, viewport()->mapToGlobal(tileViewportRect(*current_).center()));
                event->accept();
                return;
            }
            break;
        default: break;
    }
    if (!direction) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const auto next = current_ ? layout_.neighbour(*current_, *direction) : layout_.firstTile();
    // Up out of a section's first row reaches its header's button.
    if (direction == Direction::up && current_ && (!next || next->section != current_->section) &&
        !headerButtonTitle(current_->section).empty()) {
        setFocusedHeaderButton(current_->section);
        event->accept();
        return;
    }
    if (next) setCurrentTile(next);
    event->accept();
}

void UploadGridView::mousePressEvent(QMouseEvent* event) {
    catchUp();
    const QPoint point = event->position().toPoint();
    for (int section : layout_.headersIn(scrollTop(), scrollTop() + viewport()->height())) {
        if (!headerButtonViewportRect(section).contains(point)) continue;
        const auto& content = headerContent(section);
        if (content.buttonAction && !content.buttonTitle.empty() && event->button() == Qt::LeftButton) {
            // A copy: the action may reload the source and so the headers.
            auto action = content.buttonAction;
            action();
            return;
        }
    }
    setFocus(Qt::MouseFocusReason);
    setFocusedHeaderButton(std::nullopt);
    setCurrentTile(tileAtViewportPoint(point));
    QAbstractScrollArea::mousePressEvent(event);
}

void UploadGridView::contextMenuEvent(QContextMenuEvent* event) {
    catchUp();
    std::optional<UploadIndexPath> path;
    QPoint global = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        path = tileAtViewportPoint(viewport()->mapFrom(this, event->pos()));
        if (path) setCurrentTile(path);
    } else {
        path = current_;
        if (path) global = viewport()->mapToGlobal(tileViewportRect(*path).center());
    }
    if (!path) {
        event->ignore();
        return;
    }
    openMenu(*path, global);
    event->accept();
}

void UploadGridView::openMenu(UploadIndexPath path, QPoint globalPosition) {
    const auto* content = visibleContent(path);
    if (!content || !menuFactory_) return;
    QMenu* menu = menuFactory_(*content, this);
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

bool UploadGridView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        catchUp();
        auto* help = static_cast<QHelpEvent*>(event);
        const auto path = tileAtViewportPoint(help->pos());
        const auto* content = path ? visibleContent(*path) : nullptr;
        const QString tooltip = content ? tileToolTip(*content, whyNoPicture(*content)) : QString();
        if (!tooltip.isEmpty()) {
            QToolTip::showText(help->globalPos(), toolTipWithinScreen(tooltip, viewport(), help->globalPos()), viewport(),
                               tileViewportRect(*path));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void UploadGridView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (!current_) setCurrentTile(layout_.firstTile());
    // Tab comes in at the first stop in reading order (a header's button
    // before its tiles), Shift+Tab at the last.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        const auto stops = focusStops();
        if (!stops.empty()) focusStop(event->reason() == Qt::TabFocusReason ? stops.front() : stops.back());
    }
    viewport()->update();
    // Qt tells assistive technology that the grid itself took the focus
    // after this handler returns, which would leave a screen reader on the
    // list: the focused button or tile is told once more after that.
    QMetaObject::invokeMethod(this, [this] { notifyAccessibleFocus(); }, Qt::QueuedConnection);
}

std::vector<UploadGridView::FocusStop> UploadGridView::focusStops() {
    // Each section's header button, and the current tile where its section is.
    const auto tile = current_ ? current_ : layout_.firstTile();
    std::vector<FocusStop> stops;
    for (const auto& section : layout_.sections()) {
        if (!headerButtonTitle(section.index).empty()) stops.push_back({section.index, true});
        if (tile && tile->section == section.index) stops.push_back({section.index, false});
    }
    return stops;
}

void UploadGridView::focusStop(FocusStop stop) {
    if (stop.button) {
        setFocusedHeaderButton(stop.section);
        return;
    }
    setFocusedHeaderButton(std::nullopt);
    if (!current_) setCurrentTile(layout_.firstTile());
}

bool UploadGridView::focusNextPrevChild(bool next) {
    if (!hasFocus()) return QAbstractScrollArea::focusNextPrevChild(next);
    // The stops within the grid, in reading order. Past the last (or
    // before the first) the focus leaves the grid as usual.
    const auto stops = focusStops();
    const auto at = std::find_if(stops.begin(), stops.end(), [&](const FocusStop& stop) {
        return focusedButton_ ? stop.button && stop.section == *focusedButton_
                              : !stop.button;
    });
    if (at == stops.end()) return QAbstractScrollArea::focusNextPrevChild(next);
    const auto index = at - stops.begin() + (next ? 1 : -1);
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(stops.size())) {
        return QAbstractScrollArea::focusNextPrevChild(next);
    }
    focusStop(stops[static_cast<std::size_t>(index)]);
    return true;
}

void UploadGridView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void UploadGridView::dragEnterEvent(QDragEnterEvent* event) {
    receivingDrag_ = false;
    if (!acceptsDrops_ || !event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    auto paths = droppedURLs(*event->mimeData()).localPaths;
    if (paths.empty()) {
        event->ignore();
        return;
    }
    // The items are read off the main thread; until they are in, no copy
    // is offered. Taking the enter keeps the moves coming.
    std::weak_ptr<bool> alive = alive_;
    QPointer<UploadGridView> self(this);
    reading_->begin(std::move(paths), [self, alive](const DraggedItems& items) {
        if (alive.expired() || !self || !self->acceptsDrops_) return;
        self->receivingDrag_ = !items.files.empty();
        self->viewport()->update();
    });
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void UploadGridView::dragMoveEvent(QDragMoveEvent* event) {
    const auto& items = reading_->items();
    const bool files = acceptsDrops_ && items && !items->files.empty();
    if (files != receivingDrag_) {
        receivingDrag_ = files;
        viewport()->update();
    }
    if (files) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void UploadGridView::dragLeaveEvent(QDragLeaveEvent* event) {
    endDrag();
    event->accept();
}

void UploadGridView::dropEvent(QDropEvent* event) {
    const auto& items = reading_->items();
    const bool taken = acceptsDrops_ && items && !items->files.empty() && event->mimeData();
    if (!taken) {
        endDrag();
        event->ignore();
        return;
    }
    // Read again: a file may have gone since the drag began. Folders are not taken here.
    auto paths = droppedURLs(*event->mimeData()).localPaths;
    std::weak_ptr<bool> alive = alive_;
    QPointer<UploadGridView> self(this);
    reading_->read(std::move(paths), [self, alive](const DraggedItems& read) {
        if (alive.expired() || !self || read.files.empty() || !self->filesDropped_) return;
        self->filesDropped_(std::vector<std::filesystem::path>(read.files.begin(), read.files.end()));
    });
    endDrag();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool UploadGridView::dragItemsRead() const { return reading_->items().has_value(); }

void UploadGridView::endDrag() {
    const bool was = receivingDrag_;
    receivingDrag_ = false;
    reading_->end();
    if (was) viewport()->update();
}

}  // namespace tolvane::shell
