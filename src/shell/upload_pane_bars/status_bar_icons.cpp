/*
 * Draws each symbol through a small callback onto a 20 by 20 logical canvas, at scales 1 and 2, so
 * the icon has a sharp pixmap for both ordinary and doubled device pixel ratios. The pen is set
 * once, from the palette's button text colour, before the callback runs.
 */
#include "shell/upload_pane_bars/status_bar_icons.h"

#include <functional>

#include <QPainter>
#include <QPixmap>

namespace tolvane::shell {
namespace {

constexpr int side = 20;

QIcon drawn(const QPalette& palette, const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(side * scale, side * scale);
        // With the ratio set, the callback's coordinates stay in logical units: the 40-pixel
        // pixmap is still drawn as 0...20.
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette.color(QPalette::ButtonText), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon addSymbol(const QPalette& palette) {
    return drawn(palette, [](QPainter& p) {
        p.drawLine(QPointF(10, 3), QPointF(10, 17));
        p.drawLine(QPointF(3, 10), QPointF(17, 10));
    });
}

QIcon moreSymbol(const QPalette& palette) {
    return drawn(palette, [](QPainter& p) {
        p.drawEllipse(QPointF(10, 10), 8, 8);
        // The dots take the pen's colour as their fill, after the ring has been stroked with the
        // pen.
        const QColor dots = p.pen().color();
        p.setPen(Qt::NoPen);
        p.setBrush(dots);
        for (qreal x : {6.0, 10.0, 14.0}) p.drawEllipse(QPointF(x, 10), 1.2, 1.2);
    });
}

QIcon shareSymbol(const QPalette& palette) {
    return drawn(palette, [](QPainter& p) {
        // A tray open at the top with an arrow leaving it.
        p.drawPolyline(QPolygonF{{QPointF(7, 8), QPointF(4, 8), QPointF(4, 18), QPointF(16, 18), QPointF(16, 8),
                                  QPointF(13, 8)}});
        // The shaft passes through the tray's open top, between x 7 and 13, down to y 13.
        p.drawLine(QPointF(10, 2), QPointF(10, 13));
        p.drawPolyline(QPolygonF{{QPointF(6.5, 5.5), QPointF(10, 2), QPointF(13.5, 5.5)}});
    });
}

}  // namespace tolvane::shell
