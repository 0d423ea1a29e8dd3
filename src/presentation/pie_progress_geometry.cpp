/*
 * Clamps the progress and derives what the pie draws: a checkmark at 1, otherwise a wedge and,
 * while paused, a pause glyph.
 */
#include "presentation/pie_progress_geometry.h"

#include <cmath>

namespace tolvane {

PieGeometry pieGeometry(double progress, bool paused) {
    PieGeometry geometry;
    if (std::isnan(progress) || progress < 0) progress = 0;
    if (progress > 1) progress = 1;
    geometry.progress = progress;
    geometry.accessibleValue = static_cast<int>(std::lround(progress * 100));
    if (progress >= 1) {
        geometry.complete = true;
        geometry.glyph = PieGeometry::Glyph::checkmark;
        return geometry;
    }
    geometry.drawsWedge = progress > 0;
    // A progress of 0.25 gives -90 degrees, a clockwise quarter turn from 12 o'clock.
    geometry.wedgeSpanDegrees = -360.0 * progress;
    if (paused) geometry.glyph = PieGeometry::Glyph::pause;
    return geometry;
}

}  // namespace tolvane
