/*
 * Builds the screen-reader tree of the upload grid. A factory, installed once, gives Qt an
 * UploadGridAccessible for each UploadGridView; it lists the headers, header buttons and tiles in
 * view as leaf GridItemAccessible children. Each child is known by a GridItemKey, so a tile
 * follows its file rather than its place. Items are made lazily by itemFor and registered in Qt's
 * cache, and forgetOthers prunes them once the map outgrows the view. Every query finds the item's
 * place again, so an item scrolled away or outliving its grid reports itself invalid.
 * announceTileStatus turns a tile's status change into state and description events.
 */
#include "shell/upload_pane/upload_grid_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <map>
#include <optional>
#include <set>

#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_tile_presentation.h"

namespace tolvane::shell {

namespace {

// The declared order is the first sort key, so in the id map headers sort before buttons and
// buttons before tiles.
enum class GridItemKind { header, button, tile };

// A header or button is its section; a tile is its file, wherever the
// tile stands. A screen reader reads an item's name when the news of it
// arrives, after other tiles may have moved: an item over a place would
// then name whichever file stands there now.
struct GridItemKey {
    GridItemKind kind = GridItemKind::tile;
    UploadIndexPath path;  // the section; the item too for a tile without a file
    std::string file;      // a tile's file
    // Tiles with a file leave `path` default, so the file alone tells them apart; headers and
    // buttons have no file and item 0, so the section does.
    bool operator<(const GridItemKey& other) const {
        return std::tie(kind, file, path.section, path.item) <
               std::tie(other.kind, other.file, other.path.section, other.path.item);
    }
    // Derived from the ordering; std::find in indexOfChild compares keys with it.
    bool operator==(const GridItemKey& other) const { return !(*this < other) && !(other < *this); }
};

// A tile whose content has an asset is keyed by the asset's URL text with no place; a tile without
// one keeps its place, e.g. {tile, {2,5}, ""}.
GridItemKey tileKey(const UploadGridView& grid, UploadIndexPath path) {
    const auto* content = grid.visibleContent(path);
    if (!content || !content->asset) return {GridItemKind::tile, path, {}};
    return {GridItemKind::tile, {}, content->asset->urlText()};
}

// Where the tile `key` stands among the visible ones, if it is in view.
std::optional<UploadIndexPath> tilePath(const UploadGridView& grid, const GridItemKey& key) {
    // A file-less key stands for a place and is found only while some content is visible there;
    // otherwise the first visible tile showing the same URL wins.
    if (key.file.empty()) return grid.visibleContent(key.path) ? std::optional(key.path) : std::nullopt;
    for (const auto& path : grid.visibleTiles()) {
        const auto* content = grid.visibleContent(path);
        if (content->asset && content->asset->urlText() == key.file) return path;
    }
    return std::nullopt;
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// These three kinds make a tile busy, in state() and in announceTileStatus.
bool isOnItsWay(const UploadStatus& status) {
    return status.kind == UploadStatus::Kind::uploading || status.kind == UploadStatus::Kind::queued ||
           status.kind == UploadStatus::Kind::waitingToRetry;
}

// One header, header button or tile.
class GridItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The grid is held through a QPointer, so once the grid is destroyed every query sees null and
    // the item turns invalid.
    GridItemAccessible(UploadGridView* grid, GridItemKey key) : grid_(grid), key_(key) {}

    GridItemKey key() const { return key_; }

    // Found afresh on every call: a tile must be in view, and a button or header must still have a
    // non-empty title or label.
    bool isValid() const override {
        if (!grid_) return false;
        switch (key_.kind) {
            case GridItemKind::tile: return tilePath(*grid_, key_).has_value();
            case GridItemKind::button: return !grid_->headerButtonTitle(key_.path.section).empty();
            case GridItemKind::header: return !grid_->shownHeaderLabel(key_.path.section).empty();
        }
        return false;
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
    }
    // A leaf: no children, and text cannot be set.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text type) const override {
        // Headers and buttons answer only Name. A tile's name also carries why it has no picture.
        if (!isValid()) return {};
        if (key_.kind == GridItemKind::header) return type == QAccessible::Name ? qtext(grid_->shownHeaderLabel(key_.path.section)) : QString();
        if (key_.kind == GridItemKind::button) return type == QAccessible::Name ? qtext(grid_->headerButtonTitle(key_.path.section)) : QString();
        const auto* content = grid_->visibleContent(*tilePath(*grid_, key_));
        if (type == QAccessible::Name) return tileAccessibleName(*content, grid_->whyNoPicture(*content));
        if (type == QAccessible::Description) return tileAccessibleDescription(*content);
        return {};
    }

    // Built in viewport coordinates, then mapped to global screen coordinates as Qt expects.
    QRect rect() const override {
        if (!isValid()) return {};
        QRect local;
        if (key_.kind == GridItemKind::tile) {
            local = grid_->tileViewportRect(*tilePath(*grid_, key_));
        } else if (key_.kind == GridItemKind::button) {
            local = grid_->headerButtonViewportRect(key_.path.section);
        } else if (const auto* section = grid_->gridLayout().section(key_.path.section)) {
            const auto& header = section->header;
            local = QRectF(header.x + UploadGridView::kMargin, header.y - grid_->verticalScrollBar()->value(), header.width,
                           header.height)
                        .toAlignedRect();
        }
        return QRect(grid_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override {
        switch (key_.kind) {
            case GridItemKind::tile: return QAccessible::ListItem;
            case GridItemKind::button: return QAccessible::Button;
            case GridItemKind::header: return QAccessible::Heading;
        }
        return QAccessible::NoRole;
    }

    // Headers take no focus. A button is focused only while the grid has focus and it is the
    // focused header button. A tile is selected when it is current, and focused only if no header
    // button holds focus as well.
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        if (key_.kind == GridItemKind::header) return state;
        state.focusable = true;
        const bool gridHasFocus = grid_->hasFocus();
        if (key_.kind == GridItemKind::button) {
            state.focused = gridHasFocus && grid_->focusedHeaderButton() == key_.path.section;
        } else {
            const auto path = *tilePath(*grid_, key_);
            state.busy = isOnItsWay(grid_->visibleContent(path)->status);
            state.selectable = true;
            const bool current = grid_->currentTile() == path;
            state.selected = current;
            state.focused = gridHasFocus && !grid_->focusedHeaderButton() && current;
        }
        return state;
    }

    // Only buttons and tiles expose actions; a header returns null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface && key_.kind != GridItemKind::header
                   ? static_cast<QAccessibleActionInterface*>(this)
                   : nullptr;
    }
    QStringList actionNames() const override {
        if (key_.kind == GridItemKind::button) return {pressAction(), setFocusAction()};
        if (key_.kind == GridItemKind::tile) return {setFocusAction()};
        return {};
    }
    // Press reaches only buttons. For a tile, focus clears the header button first, since state()
    // counts a tile as focused only when no header button is.
    void doAction(const QString& name) override {
        if (!isValid()) return;
        if (key_.kind == GridItemKind::button && name == pressAction()) {
            grid_->pressHeaderButton(key_.path.section);
        } else if (name == setFocusAction()) {
            grid_->setFocus(Qt::OtherFocusReason);
            if (key_.kind == GridItemKind::button) {
                grid_->setFocusedHeaderButton(key_.path.section);
            } else {
                grid_->setFocusedHeaderButton(std::nullopt);
                grid_->setCurrentTile(tilePath(*grid_, key_));
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<UploadGridView> grid_;
    GridItemKey key_;
};

class UploadGridAccessible final : public QAccessibleWidget {
public:
    explicit UploadGridAccessible(UploadGridView* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    // An id is deleted only if Qt still knows it, because Qt's cache may already have dropped the
    // interface.
    ~UploadGridAccessible() override {
        // Qt's cache owns the items; those it has not deleted yet go with the grid.
        for (const auto& [key, id] : ids_) {
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
        }
    }

    // The entries are rebuilt on each call, so indexes shift as the view scrolls or tiles move.
    int childCount() const override { return static_cast<int>(entries().size()); }
    // Prunes before handing out an item, so the id map stays bounded however far the grid is
    // scrolled.
    QAccessibleInterface* child(int index) const override {
        const auto keys = entries();
        if (index < 0 || index >= static_cast<int>(keys.size())) return nullptr;
        forgetOthers(keys);
        return itemFor(keys[static_cast<std::size_t>(index)]);
    }
    // Only this grid's items have an index, matched by key, so a tile's index follows its file.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const GridItemAccessible*>(child);
        if (!item) return -1;
        const auto keys = entries();
        const auto found = std::find(keys.begin(), keys.end(), item->key());
        return found == keys.end() ? -1 : static_cast<int>(found - keys.begin());
    }
    // x and y are global, as rect() is. Headers are never hit, and every entry gets an item
    // registered as a side effect.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (const auto& key : entries()) {
            auto* item = itemFor(key);
            if (item->rect().contains(x, y) && key.kind != GridItemKind::header) return item;
        }
        return nullptr;
    }
    // The button key uses item 0, the same form entries() builds, so it maps to the same
    // registered item.
    QAccessibleInterface* focusChild() const override {
        if (!grid()->hasFocus()) return nullptr;
        if (const auto button = grid()->focusedHeaderButton()) return itemFor({GridItemKind::button, {*button, 0}, {}});
        if (const auto tile = grid()->currentTile(); tile && grid()->visibleContent(*tile)) {
            return itemFor(tileKey(*grid(), *tile));
        }
        return nullptr;
    }

    // The item of the visible tile at `path`, for news of it.
    QAccessibleInterface* tileItem(UploadIndexPath path) const {
        forgetOthers(entries());
        return itemFor(tileKey(*grid(), path));
    }

    // Reuses the registered interface while Qt still holds it; otherwise it makes and registers a
    // new one and overwrites the stale id. ids_ is mutable because Qt's query methods are const.
    QAccessibleInterface* itemFor(GridItemKey key) const {
        if (const auto found = ids_.find(key); found != ids_.end()) {
            if (auto* item = QAccessible::accessibleInterface(found->second)) return item;
        }
        auto* item = new GridItemAccessible(grid(), key);
        ids_[key] = QAccessible::registerAccessibleInterface(item);
        return item;
    }

private:
    // The factory builds this class only for UploadGridView, so the cast holds.
    UploadGridView* grid() const { return static_cast<UploadGridView*>(widget()); }

    // Headers, their buttons and tiles in view, section by section.
    std::vector<GridItemKey> entries() const {
        std::vector<GridItemKey> keys;
        const auto headers = grid()->visibleHeaderSections();
        const auto tiles = grid()->visibleTiles();
        std::set<int> sections(headers.begin(), headers.end());
        for (const auto& tile : tiles) sections.insert(tile.section);
        for (int section : sections) {
            if (std::find(headers.begin(), headers.end(), section) != headers.end()) {
                if (!grid()->shownHeaderLabel(section).empty()) keys.push_back({GridItemKind::header, {section, 0}, {}});
                if (!grid()->headerButtonTitle(section).empty()) keys.push_back({GridItemKind::button, {section, 0}, {}});
            }
            for (const auto& tile : tiles) {
                if (tile.section == section) keys.push_back(tileKey(*grid(), tile));
            }
        }
        return keys;
    }

    // Scrolling through a large gallery would otherwise keep an item for
    // every tile ever seen.
    void forgetOthers(const std::vector<GridItemKey>& keep) const {
        // With 40 keys in view, pruning starts only past 144 ids; then every id not in view is
        // dropped from Qt and from the map.
        if (ids_.size() <= 2 * keep.size() + 64) return;
        const std::set<GridItemKey> kept(keep.begin(), keep.end());
        for (auto it = ids_.begin(); it != ids_.end();) {
            if (kept.contains(it->first)) {
                ++it;
                continue;
            }
            if (QAccessible::accessibleInterface(it->second)) QAccessible::deleteAccessibleInterface(it->second);
            it = ids_.erase(it);
        }
    }

    mutable std::map<GridItemKey, QAccessible::Id> ids_;
};

// Null for other classes, or for a null object, lets Qt try its other factories.
QAccessibleInterface* uploadGridFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(UploadGridView::staticMetaObject.className()) || !object) return nullptr;
    return new UploadGridAccessible(static_cast<UploadGridView*>(object));
}

}  // namespace

// The static initializer runs once, even across threads, so repeated calls never install the
// factory twice.
void installUploadGridAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(uploadGridFactory);
        return true;
    }();
    (void)installed;
}

// Deletes an interface of another kind that Qt holds for the grid, so the next query goes through
// this factory.
void forgetForeignAccessible(UploadGridView* grid) {
    auto* face = QAccessible::queryAccessibleInterface(grid);
    if (face && !dynamic_cast<UploadGridAccessible*>(face)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
    }
}

// Does nothing while no assistive client is active, or when the grid has no interface of this
// kind.
void announceTileStatus(UploadGridView* grid, UploadIndexPath path, const UploadStatus& before) {
    if (!QAccessible::isActive()) return;
    const auto* content = grid->visibleContent(path);
    auto* list = dynamic_cast<UploadGridAccessible*>(QAccessible::queryAccessibleInterface(grid));
    if (!content || !list) return;
    const UploadStatus& now = content->status;
    // A change that sounds the same is not announced.
    if (spokenStatus(now) == spokenStatus(before)) return;
    QAccessibleInterface* item = list->tileItem(path);
    QAccessible::State changed;
    // The busy event is sent only when the on-its-way state flips, e.g. queued to failed; queued
    // to uploading sends only the description change.
    changed.busy = isOnItsWay(before) != isOnItsWay(now);
    if (changed.busy) {
        QAccessibleStateChangeEvent stateChange(item, changed);
        QAccessible::updateAccessibility(&stateChange);
    }
    QAccessibleEvent description(item, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
}

// The focused header button or current tile, or null when the grid lacks focus or has no
// interface.
QAccessibleInterface* focusedAccessibleItem(UploadGridView* grid) {
    auto* face = QAccessible::queryAccessibleInterface(grid);
    return face ? face->focusChild() : nullptr;
}

}  // namespace tolvane::shell
