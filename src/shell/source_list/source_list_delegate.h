#pragma once
// Paints the source list's rows: a section title in small capitals (its
// add button is a real button the view places over the row); a folder or
// gallery with its icon, name and progress pie, dimmed and slashed when it
// was deleted on the service; a watched folder with the folder icon, its
// name over its path, and an error badge whose tooltip is the error.

#include <QStyledItemDelegate>

namespace tolvane::shell {

class SourceListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int headerHeight = 28;
    static constexpr int nodeHeight = 26;
    static constexpr int watchedFolderHeight = 42;
    static constexpr int pieSize = 18;
    static constexpr int badgeSize = 16;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a row's pie and a watched folder's badge are drawn.
    static QRect pieRect(const QRect& row);
    static QRect badgeRect(const QRect& row);
};

}  // namespace tolvane::shell
