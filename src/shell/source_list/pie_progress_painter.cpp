/*
 * Draws the progress pie with QPainter from the pieGeometry of the appearance's progress and pause
 * state. The colour is white on an emphasized row and the base colour otherwise. Each fill and
 * stroke uses that colour at an opacity chosen by whether the window is active. The painter state
 * is saved before drawing and restored on both return paths.
 */
#include "shell/source_list/pie_progress_painter.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "presentation/pie_progress_geometry.h"

namespace tolvane::shell {

namespace {

QColor withOpacity(QColor color, double opacity) {
    // Scales the colour's own alpha instead of replacing it, so a translucent palette colour stays
    // proportionally fainter: alpha 0.8 at opacity 0.65 gives 0.52.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

void strokeCircle(QPainter& painter, QPointF centre, double radius, const QColor& base, bool active) {
    QPen pen(withOpacity(base, active ? 0.5 : 0.325));
    pen.setWidthF(0.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
}

void drawCheckmark(QPainter& painter, QPointF c, double r, const QColor& symbol) {
    QPainterPath path;
    path.moveTo(c.x() - 0.45 * r, c.y() + 0.02 * r);
    path.lineTo(c.x() - 0.12 * r, c.y() + 0.35 * r);
    path.lineTo(c.x() + 0.47 * r, c.y() - 0.33 * r);
    QPen pen(symbol);
    // The stroke grows with the radius but never drops below 1.2: radius 8 from an 18 x 18 bounds
    // gives 1.76.
    pen.setWidthF(std::max(1.2, r * 0.22));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void drawPauseGlyph(QPainter& painter, QPointF c, double r, const QColor& symbol) {
    const double barWidth = r * 0.24;
    const double barHeight = r * 0.9;
    const double gap = r * 0.14;
    painter.setPen(Qt::NoPen);
    painter.setBrush(symbol);
    painter.drawRoundedRect(QRectF(c.x() - gap - barWidth, c.y() - barHeight / 2, barWidth, barHeight), 0.6, 0.6);
    painter.drawRoundedRect(QRectF(c.x() + gap, c.y() - barHeight / 2, barWidth, barHeight), 0.6, 0.6);
}

}  // namespace

void paintPieProgress(QPainter& painter, const QRectF& bounds, const PieAppearance& appearance) {
    const auto geometry = pieGeometry(appearance.progress, appearance.paused);
    const QRectF inner = bounds.adjusted(1, 1, -1, -1);
    const QPointF centre = inner.center();
    // An 18 x 18 bounds leaves a 16 x 16 inner rectangle and radius 8; a bounds 2 or less wide
    // leaves radius 0, and nothing is drawn.
    const double radius = std::min(inner.width(), inner.height()) / 2;
    if (radius <= 0) return;
    const QColor base = appearance.emphasized ? QColor(Qt::white) : appearance.baseColor;
    const bool active = appearance.active;
    const QColor symbol = withOpacity(appearance.symbolColor, active ? 1.0 : 0.65);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // When complete, the checkmark replaces the wedge and any pause glyph.
    if (geometry.complete) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(base, active ? 1.0 : 0.65));
        painter.drawEllipse(circle);
        strokeCircle(painter, centre, radius, base, active);
        drawCheckmark(painter, centre, radius, symbol);
        painter.restore();
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(base, active ? 0.3 : 0.195));
    painter.drawEllipse(circle);
    // The faint disc is the track; the wedge drawn over it at full opacity is the done part.
    if (geometry.drawsWedge) {
        painter.setBrush(withOpacity(base, active ? 1.0 : 0.65));
        // Qt counts angles in sixteenths of a degree.
        painter.drawPie(circle, static_cast<int>(geometry.wedgeStartDegrees * 16),
                        static_cast<int>(geometry.wedgeSpanDegrees * 16));
    }
    strokeCircle(painter, centre, radius, base, active);
    if (geometry.glyph == PieGeometry::Glyph::pause) drawPauseGlyph(painter, centre, radius, symbol);
    painter.restore();
}

}  // namespace tolvane::shell
