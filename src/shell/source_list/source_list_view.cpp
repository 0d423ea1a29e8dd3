/*
 * Shows the source list model as a single-selection, drop-only tree and keeps the user's open
 * folders and chosen row across model resets by remembering items rather than rows. rememberState
 * runs on modelAboutToBeReset and restoreState on modelReset: the latter reopens both sections and
 * every remembered folder still present with selection signals blocked, then chooses the
 * remembered item again. Each section title's add button floats over its row and is placed again
 * on every geometry change. Drag events go to the owner's DropHooks, whose last decision both
 * outlines a row in drawRow and names the target in dropEvent; row menus come from the menu
 * provider.
 */
#include "shell/source_list/source_list_view.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include "shell/shell_text.h"
#include "shell/source_list/source_list_delegate.h"

namespace tolvane::shell {

SourceListView::SourceListView(SourceListServices services, QWidget* parent) : QTreeView(parent) {
    setObjectName("sourceList");
    setAccessibleName(text("source_list_name"));
    setHeaderHidden(true);
    setIndentation(14);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);  // the badge's tooltip
    setMinimumWidth(180);
    // Files and folders from the file manager; the hooks decide per row.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(true);

    // The model is the view's child and is destroyed with it; it must exist before the connections
    // below, which all reach it through model_.
    model_ = new SourceListModel(std::move(services), this);
    delegate_ = new SourceListDelegate(this);
    setItemDelegate(delegate_);
    setModel(model_);

    // Runs while the old indexes are still valid, so the chosen row can still be read as an item.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { rememberState(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { restoreState(); });
    connect(model_, &SourceListModel::selectionRequested, this,
            [this](const SourceItem& item) { setSelectedItem(item); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        const auto item = model_->itemForIndex(index);
        // Expansions made by restoreState are not recorded, and section titles never are, since
        // restoreState always opens them; the search keeps each folder in the list only once.
        if (restoring_ || !item || std::holds_alternative<TopLevelItem>(*item)) return;
        if (std::find(openFolders_.begin(), openFolders_.end(), *item) == openFolders_.end()) openFolders_.push_back(*item);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        const auto item = model_->itemForIndex(index);
        // Removes every copy; collapsing a section title removes nothing, as titles never enter
        // the list.
        if (item) openFolders_.erase(std::remove(openFolders_.begin(), openFolders_.end(), *item), openFolders_.end());
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { selectionChangedTo(current); });
    // Opens both sections and creates the add buttons for the rows the model holds now; later
    // resets repeat this through the connections above.
    restoreState();
}

std::optional<SourceItem> SourceListView::selectedItem() const {
    const auto rows = selectionModel()->selectedRows();
    // Single selection: at most one row is chosen, so the first is the only one.
    if (rows.isEmpty()) return std::nullopt;
    return model_->itemForIndex(rows.front());
}

void SourceListView::setSelectedItem(const SourceItem& item) {
    const QModelIndex index = model_->indexForItem(item);
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsSelectable)) return;
    // A row inside a collapsed folder stays unchosen rather than opening its ancestors; the walk
    // ends at a section title, whose parent is invalid.
    for (QModelIndex above = index.parent(); above.isValid(); above = above.parent()) {
        if (!isExpanded(above)) return;
    }
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

SourceListView::~SourceListView() {
    // The buttons may belong to the window, which outlives the list.
    delete manualAddButton_.data();
    delete autoAddButton_.data();
}

QToolButton* SourceListView::addButton(TopLevelItem section) const {
    // Any section other than manualUpload gets the watched folders' button.
    return section == TopLevelItem::manualUpload ? manualAddButton_.data() : autoAddButton_.data();
}

void SourceListView::rememberState() { selectedBeforeReset_ = selectedItem(); }

void SourceListView::restoreState() {
    // Blocked so that the expansions and setCurrentIndex below emit no currentRowChanged, and a
    // reset does not send itemSelected again for the same row.
    const QSignalBlocker blocker(selectionModel());
    restoring_ = true;
    expand(model_->indexForItem(TopLevelItem::manualUpload));
    expand(model_->indexForItem(TopLevelItem::autoUpload));
    // Folders that are gone are forgotten; the others open again.
    std::vector<SourceItem> stillThere;
    for (const auto& item : openFolders_) {
        const auto index = model_->indexForItem(item);
        if (!index.isValid()) continue;
        expand(index);
        stillThere.push_back(item);
    }
    openFolders_ = std::move(stillThere);
    restoring_ = false;
    // Runs on each reset, but only creates a button that is missing, for instance after its window
    // deleted it.
    installHeaderButtons();
    if (selectedBeforeReset_) {
        const auto index = model_->indexForItem(*selectedBeforeReset_);
        if (index.isValid()) {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    // Cleared so that a later reset does not choose an item remembered for this one.
    selectedBeforeReset_.reset();
}

void SourceListView::installHeaderButtons() {
    for (const auto section : {TopLevelItem::manualUpload, TopLevelItem::autoUpload}) {
        const bool manual = section == TopLevelItem::manualUpload;
        // A reference to the member, so the new button is stored in it and QPointer nulls it if
        // the button is deleted elsewhere.
        QPointer<QToolButton>& button = manual ? manualAddButton_ : autoAddButton_;
        if (button) continue;
        button = new QToolButton(this);
        button->setObjectName(manual ? "addSiteSourceButton" : "addWatchedFolderButton");
        button->setText(QStringLiteral("+"));
        button->setAutoRaise(true);
        button->setFixedSize(22, 22);
        const QString name = text(manual ? "source_list_add_site" : "source_list_add_watched_folder");
        button->setAccessibleName(name);
        button->setToolTip(name);
        connect(button, &QToolButton::clicked, this, [this, section] { emit addSourceRequested(section); });
    }
    placeHeaderButtons();
}

void SourceListView::placeHeaderButtons() {
    // Over the right end of each section's title row, in the coordinates of
    // the window that holds them (the list itself while it is a window).
    QWidget* holder = window();
    for (const auto section : {TopLevelItem::manualUpload, TopLevelItem::autoUpload}) {
        QToolButton* button = addButton(section);
        if (!button) continue;
        // Follows the list into another window; setParent hides the button, which the show() below
        // undoes.
        if (button->parentWidget() != holder) button->setParent(holder);
        const QRect row = visualRect(model_->indexForItem(section));
        // A title scrolled out of view, or one whose centre lies outside the viewport, hides its
        // button.
        const bool shown = isVisible() && row.isValid() && viewport()->rect().contains(row.center());
        if (!shown) {
            button->hide();
            continue;
        }
        // With a viewport 200 wide, a 22-pixel button and a title centred at y 30, the button sits
        // at (174, 19) in viewport coordinates.
        const QPoint inViewport(viewport()->width() - 4 - button->width(), row.center().y() - button->height() / 2);
        button->move(holder == viewport() ? inViewport : viewport()->mapTo(holder, inViewport));
        button->show();
        button->raise();
    }
}

// The buttons are not the viewport's children and do not move with it, so this override and the
// five below place them again after every layout, scroll, resize, move, show and hide; when the
// list is hidden the buttons hide too.
void SourceListView::updateGeometries() {
    QTreeView::updateGeometries();
    placeHeaderButtons();
}

void SourceListView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    placeHeaderButtons();
}

void SourceListView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    placeHeaderButtons();
}

void SourceListView::moveEvent(QMoveEvent* event) {
    QTreeView::moveEvent(event);
    placeHeaderButtons();
}

void SourceListView::showEvent(QShowEvent* event) {
    QTreeView::showEvent(event);
    placeHeaderButtons();
}

void SourceListView::hideEvent(QHideEvent* event) {
    QTreeView::hideEvent(event);
    placeHeaderButtons();
}

QModelIndex SourceListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex proposed = QTreeView::moveCursor(action, modifiers);
    const auto selectable = [this](const QModelIndex& index) {
        return index.isValid() && (model_->flags(index) & Qt::ItemIsSelectable);
    };
    // A selectable row, or no move at all, is taken as Qt proposed.
    if (selectable(proposed) || !proposed.isValid()) return proposed;
    // MoveEnd scans upwards because the last row may be a title. For example, MoveUp from the
    // first folder lands on the first section's title, so the scan continues upwards.
    const bool upwards = action == MoveUp || action == MovePageUp || action == MoveEnd || action == MovePrevious;
    for (QModelIndex index = proposed; index.isValid(); index = upwards ? indexAbove(index) : indexBelow(index)) {
        if (selectable(index)) return index;
    }
    // Nothing to choose that way (a title at the very top): stay.
    for (QModelIndex index = proposed; index.isValid(); index = upwards ? indexBelow(index) : indexAbove(index)) {
        if (selectable(index)) return action == MoveHome || action == MoveEnd ? index : currentIndex();
    }
    // No row anywhere can be chosen.
    return currentIndex();
}

void SourceListView::selectionChangedTo(const QModelIndex& current) {
    // Clearing the selection leaves the content pane as it is.
    const auto item = model_->itemForIndex(current);
    // Section titles report nothing; the section comes from the model, not from the row's parent.
    if (!item || std::holds_alternative<TopLevelItem>(*item)) return;
    const auto section = model_->sectionOf(current);
    if (section) emit itemSelected(*item, *section);
}

void SourceListView::dragEnterEvent(QDragEnterEvent* event) {
    dropDecision_.reset();
    if (!dropHooks_.entered || !event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // Kept for the callback below, which may run after the pointer stops moving and no further
    // move event comes.
    lastDragPosition_ = event->position().toPoint();
    // The items are read off the main thread; once they are in, the row
    // under a pointer that stands still is asked again.
    std::weak_ptr<bool> alive = alive_;
    QPointer<SourceListView> self(this);
    dropHooks_.entered(*event->mimeData(), [self, alive] {
        if (alive.expired() || !self || !self->dropHooks_.moved) return;
        const QModelIndex index = self->indexAt(self->lastDragPosition_);
        // -1 asks about a drop on the row itself, never between its children.
        self->dropDecision_ = self->dropHooks_.moved(self->model_->itemForIndex(index), -1);
        self->viewport()->update();
    });
    event->acceptProposedAction();
}

void SourceListView::dragMoveEvent(QDragMoveEvent* event) {
    lastDragPosition_ = event->position().toPoint();
    if (!dropHooks_.moved) {
        event->ignore();
        return;
    }
    const QModelIndex index = indexAt(lastDragPosition_);
    dropDecision_ = dropHooks_.moved(model_->itemForIndex(index), -1);
    viewport()->update();
    // Set just above, so it always has a value here.
    if (dropDecision_->accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SourceListView::dragLeaveEvent(QDragLeaveEvent* event) {
    endDrag();
    event->accept();
}

void SourceListView::dropEvent(QDropEvent* event) {
    // Copied because endDrag below clears the member.
    const auto decision = dropDecision_;
    bool taken = false;
    if (decision && decision->accepted && dropHooks_.dropped && event->mimeData()) {
        // The target is the one the last accepted move decided, not the row under the drop point.
        taken = dropHooks_.dropped(decision->target, *event->mimeData());
    }
    if (taken) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    // Runs after every drop, taken or not, so the left hook always follows.
    endDrag();
}

void SourceListView::endDrag() {
    dropDecision_.reset();
    viewport()->update();
    if (dropHooks_.left) dropHooks_.left();
}

void SourceListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (!dropDecision_ || !dropDecision_->accepted || !dropDecision_->target) return;
    if (model_->itemForIndex(index) != dropDecision_->target) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter->setBrush(Qt::NoBrush);
    // Inset by one pixel so the 2-pixel pen stays inside the row's rectangle.
    painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 4, 4);
    painter->restore();
}

void SourceListView::mousePressEvent(QMouseEvent* event) {
    // A right click below the rows opens no menu and must not take the
    // chosen row away, as a plain press there would.
    if (event->button() == Qt::RightButton && !indexAt(event->position().toPoint()).isValid()) {
        // Accepted without passing it on, so QTreeView does not clear the chosen row.
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void SourceListView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the Menu key, Shift+F10) the menu is the chosen
    // row's, opened at it; from the pointer, the row under it.
    const bool fromKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    // The pointer's global position is mapped into the viewport, since indexAt works in viewport
    // coordinates.
    const QModelIndex index = fromKeyboard ? currentIndex() : indexAt(viewport()->mapFromGlobal(event->globalPos()));
    const auto item = model_->itemForIndex(index);
    QMenu* menu = item && menuProvider_ ? menuProvider_(*item, this) : nullptr;
    if (!menu) {
        // Ignored so the event can reach the parent widget.
        event->ignore();
        return;
    }
    // Named for the row it acts on: a screen reader says whose menu opened.
    if (menu->accessibleName().isEmpty()) menu->setAccessibleName(index.data(Qt::AccessibleTextRole).toString());
    // The provider builds a new menu each time; it is freed once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A keyboard menu opens at the centre of the chosen row, as no pointer position applies.
    menu->popup(fromKeyboard ? viewport()->mapToGlobal(visualRect(index).center()) : event->globalPos());
    event->accept();
}

}  // namespace tolvane::shell
