/*
 * Paints a translucent pill behind its children: the window colour at alpha 235, with a faint
 * mid-tone edge and a radius of half its height.
 */
#include "shell/upload_pane_bars/status_capsule.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvane::shell {

StatusCapsule::StatusCapsule(QWidget* parent) : QFrame(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumHeight(40);
}

void StatusCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the one-pixel edge falls on whole pixels instead of being cut at
    // the widget's border.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = shape.height() / 2.0;
    QColor fill = palette().color(QPalette::Window);
    fill.setAlpha(235);
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlpha(160);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, radius, radius);
}

}  // namespace tolvane::shell
