/*
 * Paints the source list's three row kinds: section headers, folder and gallery rows, and
 * watched-folder rows. paint first refreshes the cached fonts through fontsFor, then cuts each
 * shown text through elided, which depends on those fonts being set. Folder and gallery rows read
 * their name, deleted flag and pie in one nodeLook call when the model is a SourceListModel, and
 * fall back to single role reads otherwise. helpEvent answers tooltips on watched rows only, and
 * only over the badge that paint drew there.
 */
#include "shell/source_list/source_list_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>

#include "presentation/source_row_progress.h"
#include "shell/common/tool_tip_within_screen.h"
#include "shell/source_list/pie_progress_painter.h"
#include "shell/source_list/source_list_model.h"

namespace tolvane::shell {

namespace {

// Right-hand inset shared by pieRect, badgeRect and the text rectangles, so changing it moves the
// pie or badge and the text's end together.
constexpr int margin = 6;
constexpr int iconSize = 16;

// The model hands the kind over as an int under KindRole; the cast relies on that int being a
// SourceRowKind value.
SourceRowKind kindOf(const QModelIndex& index) {
    return static_cast<SourceRowKind>(index.data(SourceListModel::KindRole).toInt());
}

QIcon folderIcon() {
    // Resolved once, on the first paint, then reused; the style's directory icon stands in when
    // the theme has no "folder" icon.
    static const QIcon icon = QIcon::fromTheme(QStringLiteral("folder"),
                                               QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    return icon;
}

// Two overlapping frames: a gallery of pictures.
void paintGalleryIcon(QPainter& painter, const QRectF& box, const QColor& color) {
    QPen pen(color);
    pen.setWidthF(1.3);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Each frame is 70% wide and 55% tall: in a 16 x 16 box that is 11.2 x 8.8, the outline frame
    // at top right and the filled one at bottom left.
    const double w = box.width() * 0.7;
    const double h = box.height() * 0.55;
    painter.drawRoundedRect(QRectF(box.left() + box.width() - w - 0.5, box.top() + 2, w, h), 1.5, 1.5);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(box.left() + 0.5, box.bottom() - h - 1.5, w, h), 1.5, 1.5);
}

void paintSlash(QPainter& painter, const QRectF& box, const QColor& color) {
    QPen pen(color);
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Inset by 1 on each end so the round caps stay inside the icon's box.
    painter.drawLine(box.topLeft() + QPointF(1, 1), box.bottomRight() - QPointF(1, 1));
}

void paintErrorBadge(QPainter& painter, const QRectF& box) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd7, 0x3a, 0x2f));
    painter.drawEllipse(box);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = box.center();
    // An exclamation mark: the stroke runs from a quarter of the way down to just below the
    // centre, and the dot sits 24% above the bottom.
    painter.drawLine(QPointF(c.x(), box.top() + box.height() * 0.25), QPointF(c.x(), c.y() + box.height() * 0.08));
    painter.drawPoint(QPointF(c.x(), box.bottom() - box.height() * 0.24));
}

// A clock face: files wait for a later attempt, not an error for good.
void paintWaitingBadge(QPainter& painter, const QRectF& box, const QColor& color) {
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
    const QPointF c = box.center();
    // One hand points up to 28% below the top, the other right to 30% short of the right edge: a
    // clock at three.
    painter.drawLine(c, QPointF(c.x(), box.top() + box.height() * 0.28));
    painter.drawLine(c, QPointF(box.right() - box.width() * 0.3, c.y()));
}

// Files given up: a slashed circle, finished but not sent.
void paintNotSentBadge(QPainter& painter, const QRectF& box, const QColor& color) {
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    painter.drawEllipse(ring);
    // The factor is (1 - 1/sqrt 2) / 2, the 45-degree point on a circle; a 14-wide ring gives an
    // inset of about 2.
    const double inset = ring.width() * 0.146;  // where the diagonal meets the ring
    painter.drawLine(QPointF(ring.left() + inset, ring.bottom() - inset), QPointF(ring.right() - inset, ring.top() + inset));
}

// The badge a watched folder's row shows and what it says: an error, else
// the folder's notice (files waiting, or files not sent), else none.
QVariant badgeText(const QModelIndex& index) {
    // An invalid QVariant when there is neither an error nor a waiting text, and then no tooltip
    // is shown.
    const QVariant error = index.data(SourceListModel::ErrorRole);
    return error.isValid() ? error : index.data(SourceListModel::WaitingRole);
}

}  // namespace

QRect SourceListDelegate::pieRect(const QRect& row) {
    // QRect::right() is left + width - 1, hence the + 1 keeping the pie's right edge exactly
    // margin in. For a row at (0, 0, 200, 26): x = 199 - 6 - 18 + 1 = 176, centre y = 12, y = 12 -
    // 9 + 1 = 4.
    return QRect(row.right() - margin - pieSize + 1, row.center().y() - pieSize / 2 + 1, pieSize, pieSize);
}

QRect SourceListDelegate::badgeRect(const QRect& row) {
    return QRect(row.right() - margin - badgeSize + 1, row.center().y() - badgeSize / 2 + 1, badgeSize, badgeSize);
}

QSize SourceListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view may ask before it has laid the row out, with an empty rect; 160 then stands in as
    // the width.
    const int width = option.rect.width() > 0 ? option.rect.width() : 160;
    switch (kindOf(index)) {
        case SourceRowKind::header: return {width, headerHeight};
        case SourceRowKind::watchedFolder: return {width, watchedFolderHeight};
        case SourceRowKind::folder:
        case SourceRowKind::gallery: break;
    }
    return {width, nodeHeight};
}

const SourceListDelegate::Fonts& SourceListDelegate::fontsFor(const QFont& base, const QFontMetrics& metrics) const {
    // A hit needs only the same base font; the metrics passed in are used only when the fonts are
    // made again.
    if (fonts_ && fonts_->base == base) return *fonts_;
    Fonts fonts;
    fonts.base = base;
    fonts.header = base;
    fonts.header.setBold(true);
    // Both derived fonts are 85% of the base: a 13 pt base gives 11.05 pt.
    fonts.header.setPointSizeF(base.pointSizeF() * 0.85);
    fonts.small = base;
    fonts.small.setPointSizeF(base.pointSizeF() * 0.85);
    fonts.baseMetrics = metrics;
    fonts.headerMetrics = QFontMetrics(fonts.header);
    fonts.smallMetrics = QFontMetrics(fonts.small);
    fonts_ = std::move(fonts);
    // Cut with other metrics: cut again.
    elided_.clear();
    return *fonts_;
}

const QString& SourceListDelegate::elided(const QString& text, Cut cut, int width) const {
    // A few hundred rows at a few widths; a list far larger starts afresh.
    if (elided_.size() > 4096) elided_.clear();
    // The key is the text, a NUL, the cut's number, a colon and the width, e.g. "Trips",
    // Cut::path, 120 gives "Trips", NUL, "2:120"; the NUL keeps the text from running into the
    // suffix.
    QString key = text;
    key += QChar(0);
    key += QString::number(static_cast<int>(cut));
    key += QChar(':');
    key += QString::number(width);
    auto found = elided_.constFind(key);
    if (found != elided_.constEnd()) return *found;
    // Counts misses only, so a repaint at unchanged widths leaves it unchanged.
    ++textsElided_;
    // fonts_ is set here because paint calls fontsFor before any elided call; calling elided first
    // would dereference an empty optional.
    const auto& fonts = *fonts_;
    QString shown;
    switch (cut) {
        case Cut::name: shown = fonts.baseMetrics.elidedText(text, Qt::ElideRight, width); break;
        // The header's text is cut with the row's own metrics, as before the
        // header's font was made.
        case Cut::header: shown = fonts.baseMetrics.elidedText(text, Qt::ElideRight, width); break;
        case Cut::path: shown = fonts.smallMetrics.elidedText(text, Qt::ElideMiddle, width); break;
    }
    // The returned reference must be used before the next call, since a later insert or the clear
    // above may move or drop the stored value.
    return *elided_.insert(key, shown);
}

void SourceListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view's option as it is: the model answers none of the roles the
    // stock delegate reads (font, colours, alignment, check state,
    // decoration), and each read is a look-up in the store.
    QStyleOptionViewItem opt = option;
    const Fonts& fonts = fontsFor(opt.font, opt.fontMetrics);
    const bool selected = opt.state & QStyle::State_Selected;
    const bool active = opt.state & QStyle::State_Active;
    const QPalette& palette = opt.palette;
    const QRect row = opt.rect;
    // Every one of the three exits below restores the painter, so the pen, font and antialiasing
    // set here do not leak into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    const auto kind = kindOf(index);
    if (kind == SourceRowKind::header) {
        painter->setFont(fonts.header);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        // The add button sits at the right end of the row.
        const QRect textRect = row.adjusted(margin, 0, -(margin + 24), 0);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                          elided(index.data(Qt::DisplayRole).toString(), Cut::header, textRect.width()));
        painter->restore();
        return;
    }

    // The selection background, as the style draws it.
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The style's item panel paints the selection and hover background before anything else is
    // drawn.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const QColor textColor = palette.color(active ? QPalette::Active : QPalette::Inactive,
                                           selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor dimColor = palette.color(QPalette::PlaceholderText);
    const auto* model = qobject_cast<const SourceListModel*>(index.model());
    // A proxy or any other model gives a null cast; the row then reads DisplayRole, DeletedRole
    // and PieRole one by one.
    const auto look = kind == SourceRowKind::watchedFolder || !model ? std::nullopt : model->nodeLook(index);
    const QString name = look ? look->name : index.data(Qt::DisplayRole).toString();
    // Same vertical centring as pieRect, so icon and pie line up in a row.
    const QRect iconRect(row.left() + 2, row.center().y() - iconSize / 2 + 1, iconSize, iconSize);

    if (kind == SourceRowKind::watchedFolder) {
        folderIcon().paint(painter, iconRect.adjusted(-2, -2, 2, 2));
        const QVariant error = index.data(SourceListModel::ErrorRole);
        // A badge is either the error or a waiting mark, never both; notSent is a kind of waiting,
        // chosen by MarkRole.
        const bool waiting = !error.isValid() && index.data(SourceListModel::WaitingRole).isValid();
        const bool notSent = waiting && index.data(SourceListModel::MarkRole).toInt() ==
                                            static_cast<int>(SourceListModel::RowMark::notSent);
        // Room for the badge plus a 4 px gap: in a 200-wide row the text ends at 199 - 6 - 20 =
        // 173.
        const int right = row.right() - margin - (error.isValid() || waiting ? badgeSize + 4 : 0);
        // Name in the upper half, path in the lower: in a 42-high row the title is 18 high from
        // top + 4, the path 16 high from centre + 1.
        const QRect titleRect(iconRect.right() + 8, row.top() + 4, right - iconRect.right() - 8, row.height() / 2 - 3);
        const QRect pathRect(titleRect.left(), row.center().y() + 1, titleRect.width(), row.height() / 2 - 5);
        painter->setPen(textColor);
        painter->setFont(fonts.base);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, elided(name, Cut::name, titleRect.width()));
        painter->setFont(fonts.small);
        painter->setPen(selected ? textColor : dimColor);
        const QString path = index.data(SourceListModel::SubtitleRole).toString();
        painter->drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter, elided(path, Cut::path, pathRect.width()));
        if (error.isValid()) paintErrorBadge(*painter, QRectF(badgeRect(row)));
        if (notSent) {
            paintNotSentBadge(*painter, QRectF(badgeRect(row)), selected ? textColor : dimColor);
        } else if (waiting) {
            paintWaitingBadge(*painter, QRectF(badgeRect(row)), selected ? textColor : dimColor);
        }
        painter->restore();
        return;
    }

    const bool deleted = look ? look->deleted : index.data(SourceListModel::DeletedRole).toBool();
    // Deleted rows dim the icon whatever the selection; otherwise selected rows use the selected
    // text colour and others the highlight colour.
    const QColor iconColor = deleted ? dimColor : (selected ? textColor : palette.color(QPalette::Highlight));
    if (kind == SourceRowKind::folder) {
        folderIcon().paint(painter, iconRect.adjusted(-1, -1, 1, 1), Qt::AlignCenter,
                           deleted ? QIcon::Disabled : QIcon::Normal);
    } else {
        paintGalleryIcon(*painter, QRectF(iconRect), iconColor);
    }
    if (deleted) paintSlash(*painter, QRectF(iconRect), dimColor);

    // With nodeLook the pie comes from the same read as the name; otherwise PieRole, and an
    // invalid value means no pie.
    std::optional<RowPie> rowPie;
    if (look) {
        rowPie = look->pie;
    } else if (const QVariant pieValue = index.data(SourceListModel::PieRole); pieValue.isValid()) {
        rowPie = pieValue.value<RowPie>();
    }
    // The text stops 6 px short of the pie only when a pie is drawn; otherwise it runs to the
    // margin.
    const int right = row.right() - margin - (rowPie ? pieSize + 6 : 0);
    const QRect textRect(iconRect.right() + 7, row.top(), right - iconRect.right() - 7, row.height());
    painter->setFont(fonts.base);
    painter->setPen(deleted && !selected ? dimColor : textColor);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided(name, Cut::name, textRect.width()));

    if (rowPie) {
        const auto& pie = *rowPie;
        PieAppearance appearance;
        appearance.progress = pie.progress;
        appearance.paused = pie.paused;
        appearance.emphasized = selected;
        appearance.active = active;
        appearance.baseColor = palette.color(QPalette::PlaceholderText);
        // The symbol colour contrasts with the pie's background: the highlight colour on a
        // selected row, the base colour otherwise.
        appearance.symbolColor = selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base);
        paintPieProgress(*painter, QRectF(pieRect(row)), appearance);
    }
    painter->restore();
}

bool SourceListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    // Only the badge explains itself: the rest of the row needs no tooltip.
    if (event->type() == QEvent::ToolTip && kindOf(index) == SourceRowKind::watchedFolder) {
        const QVariant badge = badgeText(index);
        // The hit area is the badge grown by 2 px on each side, so a pointer at its edge still
        // gets the tooltip.
        if (badge.isValid() && badgeRect(option.rect).adjusted(-2, -2, 2, 2).contains(event->pos())) {
            // The error's text comes from the system and can be long.
            QToolTip::showText(event->globalPos(), toolTipWithinScreen(badge.toString(), view, event->globalPos()), view);
            return true;
        }
        // Anywhere else on a watched row, any shown tooltip is hidden, and returning true keeps
        // the base class from handling the event.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Other row kinds and other help events get the stock behaviour.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace tolvane::shell
