#pragma once
// The source list as the user meets it: a tree over the SourceListModel,
// both sections always open, each section title with its add button, the
// selection kept across reloads (by item, not by row), and keyboard
// navigation over the rows that can be chosen.

#include <optional>

#include <QTreeView>

#include "application/source_item.h"
#include "shell/source_list/source_list_model.h"

class QToolButton;

namespace tolvane::shell {

class SourceListDelegate;

class SourceListView : public QTreeView {
    Q_OBJECT

public:
    explicit SourceListView(SourceListServices services, QWidget* parent = nullptr);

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

    // The add button of a section's title row.
    QToolButton* addButton(TopLevelItem section) const;

signals:
    // The user chose a row (never a section title).
    void itemSelected(const tolvane::SourceItem& item, tolvane::TopLevelItem section);
    // A section's add button was pressed.
    void addSourceRequested(tolvane::TopLevelItem section);

protected:
    // Arrow, page and end keys pass over the section titles.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void rememberState();
    void restoreState();
    void installHeaderButtons();
    void selectionChangedTo(const QModelIndex& current);

    SourceListModel* model_ = nullptr;
    SourceListDelegate* delegate_ = nullptr;
    std::optional<SourceItem> selectedBeforeReset_;
    std::vector<SourceItem> openFolders_;  // kept as the user opens and closes them
    bool restoring_ = false;
    bool allowsRawUploading_ = false;
};

}  // namespace tolvane::shell
