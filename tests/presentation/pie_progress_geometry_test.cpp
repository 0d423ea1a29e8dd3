/*
 * Checks how pieGeometry turns a progress fraction and a paused flag into what the pie indicator
 * shows: whether a wedge is drawn and its start and span in degrees, the glyph, whether the job
 * counts as complete, and the whole-percent accessible value. The cases include negative, over-one
 * and NaN progress so that clamping is pinned down.
 */
#include "presentation/pie_progress_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Glyph = PieGeometry::Glyph;

// One row of expected results; span is compared only when wedge is true.
struct PieCase {
    double progress;
    bool paused;
    bool complete;
    bool wedge;
    double span;
    Glyph glyph;
    int accessibleValue;
};

TEST(PieProgressGeometry, WedgeGlyphAndValueFollowProgressAndPause) {
    // From the rows, the span is -360 times progress (0.25 gives -90), drawn from a fixed start of
    // 90 degrees; progress at or past 1 hides the wedge and shows the checkmark even when paused.
    const PieCase cases[] = {
        {0.25, false, false, true, -90, Glyph::none, 25},   // 12 to 3 o'clock
        {0.5, true, false, true, -180, Glyph::pause, 50},
        {0, false, false, false, 0, Glyph::none, 0},         // empty disc
        {0, true, false, false, 0, Glyph::pause, 0},
        {-0.2, false, false, false, 0, Glyph::none, 0},      // clamped
        {1, true, true, false, 0, Glyph::checkmark, 100},    // done hides the pause
        {1.5, false, true, false, 0, Glyph::checkmark, 100},
        {std::numeric_limits<double>::quiet_NaN(), false, false, false, 0, Glyph::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "progress " << c.progress << " paused " << c.paused);
        const auto geometry = pieGeometry(c.progress, c.paused);
        EXPECT_EQ(geometry.complete, c.complete);
        EXPECT_EQ(geometry.drawsWedge, c.wedge);
        if (c.wedge) {
            EXPECT_DOUBLE_EQ(geometry.wedgeStartDegrees, 90);
            EXPECT_DOUBLE_EQ(geometry.wedgeSpanDegrees, c.span);
        }
        EXPECT_EQ(geometry.glyph, c.glyph);
        EXPECT_EQ(geometry.accessibleValue, c.accessibleValue);
    }
}

}  // namespace
}  // namespace tolvane
