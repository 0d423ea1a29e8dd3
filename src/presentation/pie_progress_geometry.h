#pragma once
// What the upload progress pie draws, without pixels: a disc with a wedge
// that grows clockwise from 12 o'clock, a checkmark once the progress
// reaches 1 (pausing is then not shown), and a pause glyph over the pie
// while paused. Angles are in degrees, counter-clockwise from 3 o'clock,
// as painters take them; a negative span runs clockwise.

namespace tolvane {

struct PieGeometry {
    enum class Glyph { none, checkmark, pause };

    double progress = 0;        // clamped to 0 ... 1 (NaN counts as 0)
    bool complete = false;      // the checkmark disc replaces the pie
    bool drawsWedge = false;    // only for a progress above 0 and below 1
    double wedgeStartDegrees = 90;
    double wedgeSpanDegrees = 0;
    Glyph glyph = Glyph::none;
    int accessibleValue = 0;    // progress x 100, rounded
};

PieGeometry pieGeometry(double progress, bool paused);

}  // namespace tolvane
