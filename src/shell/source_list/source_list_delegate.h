#pragma once
// Paints the source list's rows: a section title in small capitals (its
// add button is a real button the view places over the row); a folder or
// gallery with its icon, name and progress pie, dimmed and slashed when it
// was deleted on the service; a watched folder with the folder icon, its
// name over its path, and an error badge whose tooltip is the error.
//
// A row's paint reads what it shows once (SourceListModel::nodeLook), and
// what stays alike from paint to paint is kept: the derived fonts and
// their metrics (made again when the view's font changes) and the names as
// cut to the row's width.

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QStyledItemDelegate>
#include <optional>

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

    // How many names were cut to a width afresh (tests: a repaint cuts none).
    std::size_t textsElided() const { return textsElided_; }

private:
    struct Fonts {
        QFont base;
        QFont header;
        QFont small;
        QFontMetrics baseMetrics{QFont()};
        QFontMetrics headerMetrics{QFont()};
        QFontMetrics smallMetrics{QFont()};
    };
    enum class Cut { name, header, path };
    // The view's font and its metrics, as the view measures them.
    const Fonts& fontsFor(const QFont& base, const QFontMetrics& metrics) const;
    const QString& elided(const QString& text, Cut cut, int width) const;

    mutable std::optional<Fonts> fonts_;
    mutable QHash<QString, QString> elided_;
    mutable std::size_t textsElided_ = 0;
};

}  // namespace tolvane::shell
