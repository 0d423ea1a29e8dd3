/*
 * Paints one upload tile in layers, back to front: the ground, the thumbnail, the missing-picture
 * mark or reason, the type badge, the footer with its glyph or progress pie and status label, and
 * a highlight border on the current tile. layOutMissingReason works out where the reason text and
 * its mark go, and paintMissingReason draws from that layout. An optional cache in the look
 * supplies fonts, the badge's width, glyph pictures and labels; without it each is made on the
 * spot. The painter's state is saved and restored around each step, so the caller's font, pen and
 * clip come back unchanged.
 */
#include "shell/upload_pane/upload_tile_painter.h"

#include <QPainter>
#include <QPainterPath>

#include "shell/source_list/pie_progress_painter.h"
#include "shell/upload_pane/tile_paint_cache.h"
#include "shell/upload_pane/tile_thumbnail_fitting.h"
#include "shell/upload_pane/upload_tile_presentation.h"

namespace tolvane::shell {

namespace {

// Side of the square in the footer that holds the glyph or the progress pie.
constexpr double kGlyphSide = 16;
// Height of the status strip along the tile's bottom; the missing-picture layouts keep clear of it
// too.
constexpr double kFooterHeight = 22;

// Fill colour of each glyph's disc or diamond; none falls through to gray, and paintGlyph still
// draws a plain gray disc for it.
QColor glyphColor(UploadTilePresentation::Glyph glyph) {
    using Glyph = UploadTilePresentation::Glyph;
    switch (glyph) {
        case Glyph::completed: return QColor(52, 168, 83);
        case Glyph::error: return QColor(217, 48, 37);
        case Glyph::duplicate: return QColor(242, 153, 0);
        case Glyph::paused: return QColor(128, 128, 128);
        case Glyph::queued: return QColor(66, 133, 244);
        case Glyph::retrying: return QColor(230, 124, 0);
        case Glyph::none: break;
    }
    return Qt::gray;
}

// A filled disc with a white sign in it, like the symbol images of the tiles.
void paintGlyph(QPainter& painter, const QRectF& box, UploadTilePresentation::Glyph glyph) {
    using Glyph = UploadTilePresentation::Glyph;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glyphColor(glyph));
    // Only duplicate gets a diamond; every other glyph, none included, gets a disc.
    if (glyph == Glyph::duplicate) {
        QPolygonF diamond{{box.center().x(), box.top()}, {box.right(), box.center().y()},
                          {box.center().x(), box.bottom()}, {box.left(), box.center().y()}};
        painter.drawPolygon(diamond);
    } else {
        painter.drawEllipse(box);
    }
    QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Each sign is placed in fractions of the radius, so it scales with the box: in the 16-pixel
    // box r is 8, and the check mark runs from 3.6 left of centre to 3.6 right.
    const QPointF c = box.center();
    const double r = box.width() / 2;
    switch (glyph) {
        case Glyph::completed:
            painter.drawPolyline(QPolygonF{{c.x() - r * 0.45, c.y()}, {c.x() - r * 0.1, c.y() + r * 0.35},
                                           {c.x() + r * 0.45, c.y() - r * 0.35}});
            break;
        case Glyph::queued:  // an arrow up
            painter.drawLine(QPointF(c.x(), c.y() + r * 0.45), QPointF(c.x(), c.y() - r * 0.45));
            painter.drawPolyline(QPolygonF{{c.x() - r * 0.35, c.y() - r * 0.1}, {c.x(), c.y() - r * 0.45},
                                           {c.x() + r * 0.35, c.y() - r * 0.1}});
            break;
        case Glyph::paused:
            painter.drawLine(QPointF(c.x() - r * 0.22, c.y() - r * 0.4), QPointF(c.x() - r * 0.22, c.y() + r * 0.4));
            painter.drawLine(QPointF(c.x() + r * 0.22, c.y() - r * 0.4), QPointF(c.x() + r * 0.22, c.y() + r * 0.4));
            break;
        case Glyph::error:
            painter.drawLine(QPointF(c.x(), c.y() - r * 0.45), QPointF(c.x(), c.y() + r * 0.1));
            painter.drawPoint(QPointF(c.x(), c.y() + r * 0.42));
            break;
        case Glyph::retrying: {  // a circling arrow: it goes again by itself
            const QRectF ring(c.x() - r * 0.45, c.y() - r * 0.45, r * 0.9, r * 0.9);
            // Qt measures angles in sixteenths of a degree, counter-clockwise: the arc starts at
            // 12 o'clock and runs 270 degrees, leaving the top-right quarter open where the
            // arrowhead goes.
            painter.drawArc(ring, 90 * 16, 270 * 16);
            painter.drawPolyline(QPolygonF{{c.x() - r * 0.05, c.y() - r * 0.7}, {c.x() + r * 0.2, c.y() - r * 0.45},
                                           {c.x() - r * 0.05, c.y() - r * 0.2}});
            break;
        }
        case Glyph::duplicate: {
            QFont font = painter.font();
            // The text size follows the box: with r at 8 the question mark is 10 pixels high.
            font.setPixelSize(static_cast<int>(r * 1.3));
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(box, Qt::AlignCenter, "?");
            break;
        }
        case Glyph::none: break;
    }
    painter.restore();
}

// A picture frame crossed through: the file could not be pictured.
void paintMissingMark(QPainter& painter, const QRectF& bounds, const QPalette& palette) {
    // The frame takes 30% of the tile's shorter side and sits a third of the footer's height above
    // centre, so it looks centred in the part above the footer.
    const double side = std::min(bounds.width(), bounds.height()) * 0.3;
    const QRectF frame(bounds.center().x() - side / 2, bounds.center().y() - side / 2 - kFooterHeight / 3, side,
                       side * 0.8);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette.color(QPalette::PlaceholderText), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 3, 3);
    painter.drawLine(frame.topLeft() + QPointF(-2, -2), frame.bottomRight() + QPointF(2, 2));
    painter.restore();
}

// Whether `why` fits in `text` wrapped at word boundaries in `font`.
bool sentenceFits(const QString& why, const QFont& font, const QRectF& text) {
    const QFontMetricsF metrics(font);
    return metrics.boundingRect(text, Qt::AlignHCenter | Qt::TextWordWrap, why).height() <= text.height();
}

// Whole lines as many as fit, the last one elided.
void drawElidedLines(QPainter& painter, const QRectF& text, const QString& why, const QFont& font) {
    const QFontMetricsF metrics(font);
    // Only whole line spacings count, with at least one line: a 30-pixel box with 13-pixel spacing
    // gives 2 lines.
    const int lines = std::max(1, static_cast<int>(text.height() / metrics.lineSpacing()));
    QString rest = why;
    double y = text.top();
    for (int line = 0; line < lines && !rest.isEmpty(); ++line) {
        QString shown = rest;
        // The last line takes all the text that is left and elides it, so the loop stops there.
        if (line + 1 == lines) {
            shown = metrics.elidedText(rest, Qt::ElideRight, text.width());
            rest.clear();
        } else {
            int cut = static_cast<int>(rest.size());
            // Back off to the last space before the cut until the prefix fits; with no usable
            // space, drop one character at a time, which breaks a long word mid-word.
            while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > text.width()) {
                const int space = static_cast<int>(rest.lastIndexOf(' ', cut - 1));
                cut = space > 0 ? space : cut - 1;
            }
            // At least one character per line, so each pass uses up text even when one character
            // is wider than the box.
            cut = std::max(cut, 1);
            shown = rest.left(cut);
            // Trimming drops the space the cut stopped at, so the next line does not start with
            // it.
            rest = rest.mid(cut).trimmed();
        }
        painter.drawText(QRectF(text.left(), y, text.width(), metrics.lineSpacing()), Qt::AlignHCenter | Qt::AlignTop,
                         shown);
        y += metrics.lineSpacing();
    }
}

// The mark above, and below it why there is no picture (laid out by
// layOutMissingReason); what does not fit ends in an ellipsis (the tile's
// tooltip and accessible name say it whole).
void paintMissingReason(QPainter& painter, const QRectF& bounds, const QString& why, const QFont& font,
                        const QPalette& palette) {
    const MissingReasonLayout layout = layOutMissingReason(bounds, why, font);
    painter.save();
    if (layout.withMark) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette.color(QPalette::PlaceholderText), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(layout.mark, 3, 3);
        painter.drawLine(layout.mark.topLeft() + QPointF(-2, -2), layout.mark.bottomRight() + QPointF(2, 2));
    }
    painter.setFont(layout.font);
    painter.setPen(palette.color(QPalette::WindowText));
    // A sentence that fits is drawn wrapped in one call: under the mark it is top-aligned, and
    // centred vertically once the mark has given up its room.
    if (layout.whole) {
        painter.drawText(layout.text,
                         Qt::AlignHCenter | (layout.withMark ? Qt::AlignTop : Qt::AlignVCenter) | Qt::TextWordWrap, why);
    } else {
        drawElidedLines(painter, layout.text, why, layout.font);
    }
    painter.restore();
}

}  // namespace

// A sentence ends with its figure ("…over 100 megapixels."), so rather
// than cut it the mark gives its room up, and then the font steps down a
// little.
MissingReasonLayout layOutMissingReason(const QRectF& bounds, const QString& why, const QFont& font) {
    // The area keeps 6 pixels at each side, 22 at the top to clear the badge (which ends at 19),
    // and the footer plus 4 at the bottom.
    const QRectF area = bounds.adjusted(6, 22, -6, -kFooterHeight - 4);
    // The mark here is 22% of the area's shorter side: a 120-pixel tile gives an area of 108 by
    // 72, so the mark is 15.84 wide.
    const double side = std::min(area.width(), area.height()) * 0.22;
    MissingReasonLayout layout;
    layout.mark = QRectF(area.center().x() - side / 2, area.top(), side, side * 0.8);
    layout.font = font;
    layout.text = QRectF(area.left(), layout.mark.bottom() + 4, area.width(), area.bottom() - layout.mark.bottom() - 4);
    layout.whole = sentenceFits(why, font, layout.text);
    if (layout.whole) return layout;
    layout.withMark = false;
    layout.text = area;
    // The font drops by at most 2 pixels and never below 8: from 10 it may go to 9, then 8.
    const int smallest = std::max(8, font.pixelSize() - 2);
    // The text is measured again at each size; if it is still too tall at the smallest, whole
    // stays false and the caller draws it elided.
    while (!(layout.whole = sentenceFits(why, layout.font, layout.text)) && layout.font.pixelSize() > smallest) {
        layout.font.setPixelSize(layout.font.pixelSize() - 1);
    }
    return layout;
}

void paintUploadTile(QPainter& painter, const QRectF& bounds, const UploadTileContent& content,
                     const UploadTileLook& look, const QPalette& palette) {
    painter.save();
    painter.setClipRect(bounds);
    // Both ways of drawing a picture below cover the whole tile: under an
    // opaque one the ground would be painted for nothing, on every tile of
    // every frame while a drain shifts them.
    const bool pictureShown = look.thumbnail && !look.thumbnail->isNull() && !look.thumbnailMissing;
    // The ground is painted only when no picture covers the tile, or when the picture has
    // transparency for it to show through.
    if (!pictureShown || look.thumbnail->hasAlphaChannel()) {
        painter.fillRect(bounds, palette.color(QPalette::AlternateBase));
    }
    // A square image exactly as wide as the tile in device pixels is drawn unscaled at the
    // top-left.
    if (look.thumbnail && !look.thumbnail->isNull() && !look.thumbnailMissing &&
        look.thumbnail->width() == look.thumbnail->height() &&
        look.thumbnail->width() == tileDeviceSide(bounds.width(), painter.device()->devicePixelRatioF())) {
        // Fitted to this tile when it arrived: a plain copy of pixels.
        painter.drawImage(bounds.topLeft(), *look.thumbnail);
    } else if (look.thumbnail && !look.thumbnail->isNull() && !look.thumbnailMissing) {
        // Fill the square, cropping the longer side around the centre.
        const QSizeF image = look.thumbnail->size();
        // Cover scaling takes the larger ratio, then crops the centred part of the image that maps
        // onto the tile: a 400×300 image in a 100-pixel tile gets scale 1/3 and a 300×300 source
        // starting at x 50.
        const double scale = std::max(bounds.width() / image.width(), bounds.height() / image.height());
        const QSizeF shown(bounds.width() / scale, bounds.height() / scale);
        const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2,
                            shown.width(), shown.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(bounds, *look.thumbnail, source);
    }

    // The tile's fonts derive from the painter's; the cache keeps them (and
    // the badge's width) rather than making them for every tile and paint.
    const QFont base = painter.font();
    auto sized = [&](int pixelSize, bool bold) {
        if (look.cache) return look.cache->sized(base, pixelSize, bold);
        QFont font = base;
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        return font;
    };
    // With no reason given the bare mark is drawn; otherwise the reason is laid out, with or
    // without the mark.
    if (look.thumbnailMissing) {
        if (look.whyNoPicture.isEmpty()) {
            paintMissingMark(painter, bounds, palette);
        } else {
            paintMissingReason(painter, bounds, look.whyNoPicture, sized(10, false), palette);
        }
    }
    if (!content.typeLabel.empty()) {
        const QFont font = sized(10, true);
        painter.setFont(font);
        const QString label = QString::fromStdString(content.typeLabel);
        // The badge is the label's width plus 4 pixels of padding on each side, 15 tall, and 4
        // pixels in from the tile's top-right corner.
        const double width = (look.cache ? look.cache->width(base, 10, true, content.typeLabel)
                                         : QFontMetricsF(font).horizontalAdvance(label)) +
                             8;
        const QRectF badge(bounds.right() - width - 4, bounds.top() + 4, width, 15);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(badge, 3, 3);
        painter.fillPath(path, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, label);
    }

    const auto presentation = presentationOf(content.status);
    const QRectF footer(bounds.left(), bounds.bottom() - kFooterHeight, bounds.width(), kFooterHeight);
    QColor shade = palette.color(QPalette::Window);
    // The footer is 85% opaque, so the picture still shows faintly under the status.
    shade.setAlphaF(0.85);
    painter.fillRect(footer, shade);
    // 4 pixels in from the footer's left and centred in its height: in the 22-pixel footer that
    // leaves 3 pixels above and below the 16-pixel box.
    const QRectF glyphBox(footer.left() + 4, footer.center().y() - kGlyphSide / 2, kGlyphSide, kGlyphSide);
    const QFont footerFont = sized(11, false);
    if (presentation.showsProgress) {
        PieAppearance pie;
        pie.progress = presentation.progress;
        pie.active = look.windowActive;
        pie.baseColor = palette.color(QPalette::Highlight);
        pie.symbolColor = palette.color(QPalette::Window);
        paintPieProgress(painter, glyphBox, pie);
    } else if (look.cache && presentation.glyph != UploadTilePresentation::Glyph::duplicate) {
        // Pictures of glyphs without text (text in a picture may round a
        // pixel apart from drawn text). The label's font first: pictures
        // are kept per font.
        painter.setFont(footerFont);
        const auto glyph = presentation.glyph;
        // The glyph's enum value is its key in the cache; the lambda gives the cache a way to draw
        // that glyph.
        look.cache->drawPicture(painter, glyphBox, static_cast<int>(glyph),
                                [glyph](QPainter& into, const QRectF& box) { paintGlyph(into, box, glyph); });
    } else {
        // Reached without a cache, and with one for duplicate, whose sign is drawn as text.
        paintGlyph(painter, glyphBox, presentation.glyph);
    }
    painter.setFont(footerFont);
    painter.setPen(palette.color(QPalette::WindowText));
    // The label fills the footer right of the glyph, starting 4 pixels after it and ending 4
    // before the tile's right edge.
    const QRectF labelBox(glyphBox.right() + 4, footer.top(), footer.right() - glyphBox.right() - 8, footer.height());
    if (look.cache) {
        look.cache->drawLabel(painter, labelBox, presentation.label);
    } else {
        painter.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(presentation.label));
    }

    if (look.current) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette.color(QPalette::Highlight), 3));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 3-pixel pen, so the whole stroke stays inside the clip.
        painter.drawRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    painter.restore();
}

}  // namespace tolvane::shell
