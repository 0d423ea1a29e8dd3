#pragma once
// The source list as the user meets it: a tree over the SourceListModel,
// both sections always open, each section title with its add button, the
// selection kept across reloads (by item, not by row), and keyboard
// navigation over the rows that can be chosen.
//
// Drops and row menus are the window's to decide: the view only reports
// the drag's events and the row under them through the hooks below, so
// this list knows nothing of uploads or of the menus' commands.

#include <functional>
#include <optional>

#include <QPointer>
#include <QTreeView>

#include "presentation/source_actions/drop_validation.h"
#include "presentation/source_item.h"
#include "shell/source_list/source_list_model.h"

class QMenu;
class QMimeData;
class QToolButton;

namespace tolvane::shell {

class SourceListDelegate;

class SourceListView : public QTreeView {
    Q_OBJECT

public:
    explicit SourceListView(SourceListServices services, QWidget* parent = nullptr);
    ~SourceListView() override;

    SourceListModel* sourceModel() const { return model_; }

    // The chosen row's item; nothing when no row is chosen.
    std::optional<SourceItem> selectedItem() const;
    // Chooses the item's row alone. An item without a visible row (inside
    // a closed folder, or gone) leaves the selection as it was.
    void setSelectedItem(const SourceItem& item);

    void reloadSiteContent() { model_->reloadSiteContent(); }
    void reload(const SourceItem& item) { model_->reload(item); }

    // Whether the account may upload RAW files; the watched folders' menus
    // read it. The main window writes it after each limits answer.
    bool allowsRawUploading() const { return allowsRawUploading_; }
    void setAllowsRawUploading(bool allowed) { allowsRawUploading_ = allowed; }

    // The add button of a section's title row. It lies over the row but is
    // the window's child, not the tree's: a tree shows assistive technology
    // only its cells, so a button inside it would be out of a screen
    // reader's reach.
    QToolButton* addButton(TopLevelItem section) const;

    // What the owner does while something is dragged over the list. Unset
    // hooks refuse the drag.
    struct DropHooks {
        // Enter: the drag carries URLs. `itemsReady` may be called once they
        // were read, so the row under the pointer is asked again.
        std::function<void(const QMimeData& data, std::function<void()> itemsReady)> entered;
        // Every move: the row under the pointer (none: below the rows) and
        // the position among its children (-1: on the row itself).
        std::function<DropDecision(const std::optional<SourceItem>& row, int childIndex)> moved;
        // The drop, on the target the last accepted move decided.
        std::function<bool(const std::optional<SourceItem>& target, const QMimeData& data)> dropped;
        // Leave, and after every drop.
        std::function<void()> left;
    };
    void setDropHooks(DropHooks hooks) { dropHooks_ = std::move(hooks); }
    // The menu of a row (parented to the view), or none for a row without one.
    using ContextMenuProvider = std::function<QMenu*(const SourceItem& item, QWidget* parent)>;
    void setContextMenuProvider(ContextMenuProvider provider) { menuProvider_ = std::move(provider); }
    // The row a drop would land on now (the highlighted one), if any.
    const std::optional<DropDecision>& dropDecision() const { return dropDecision_; }

signals:
    // The user chose a row (never a section title).
    void itemSelected(const tolvane::SourceItem& item, tolvane::TopLevelItem section);
    // A section's add button was pressed.
    void addSourceRequested(tolvane::TopLevelItem section);

protected:
    // Arrow, page and end keys pass over the section titles.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // A right click selects the row under it alone, and nothing elsewhere.
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Outlines the row an accepted drag would drop on.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The add buttons follow their rows.
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rememberState();
    void restoreState();
    void installHeaderButtons();
    void placeHeaderButtons();
    void selectionChangedTo(const QModelIndex& current);
    void endDrag();

    SourceListModel* model_ = nullptr;
    SourceListDelegate* delegate_ = nullptr;
    std::optional<SourceItem> selectedBeforeReset_;
    std::vector<SourceItem> openFolders_;  // kept as the user opens and closes them
    bool restoring_ = false;
    bool allowsRawUploading_ = false;
    DropHooks dropHooks_;
    ContextMenuProvider menuProvider_;
    std::optional<DropDecision> dropDecision_;
    QPoint lastDragPosition_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QPointer<QToolButton> manualAddButton_;
    QPointer<QToolButton> autoAddButton_;
};

}  // namespace tolvane::shell
