#pragma once
// Paints the upload progress pie into a square: a translucent disc, the
// wedge of the progress from 12 o'clock clockwise, a thin outline; a full
// disc with a checkmark once done; a pause glyph over the pie while
// paused. Shared by the source list's rows and the upload tiles.

#include <QColor>
#include <QRectF>

class QPainter;

namespace tolvane::shell {

struct PieAppearance {
    double progress = 0;
    bool paused = false;
    bool emphasized = false;  // drawn on a selected row
    bool active = true;       // its window is the active one (or it has none)
    QColor baseColor;         // the pie's colour on an unselected row
    QColor symbolColor;       // the glyph's colour (the background behind the pie)
};

// `bounds` is inset by 1 on each side; the pie is the largest circle
// centred in what is left.
void paintPieProgress(QPainter& painter, const QRectF& bounds, const PieAppearance& appearance);

}  // namespace tolvane::shell
