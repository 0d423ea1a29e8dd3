#include <cmath>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "shell/source_list/pie_progress_painter.h"
#include "shell/source_list/pie_progress_view.h"
#include "shell_test_application.h"

namespace tolvane::test {
namespace {

constexpr int side = 82;  // the pie's radius is 40 after the 1-pixel inset
constexpr double radius = 40;

// The pie in black with a white glyph, on white.
QImage renderPie(double progress, bool paused) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    shell::PieAppearance appearance;
    appearance.progress = progress;
    appearance.paused = paused;
    appearance.baseColor = Qt::black;
    appearance.symbolColor = Qt::white;
    shell::paintPieProgress(painter, QRectF(0, 0, side, side), appearance);
    return image;
}

// The grey level (0 black .. 255 white) at a point given in units of the
// radius from the centre, y pointing up, so angles read as on a clock.
int greyAt(const QImage& image, double x, double y) {
    const double centre = side / 2.0;
    return qGray(image.pixel(static_cast<int>(centre + x * radius), static_cast<int>(centre - y * radius)));
}
// A point at `clock` o'clock, `distance` radii from the centre.
int greyAtClock(const QImage& image, double clock, double distance) {
    const double angle = clock / 12.0 * 2 * M_PI;  // clockwise from 12
    return greyAt(image, distance * std::sin(angle), distance * std::cos(angle));
}

bool dark(int grey) { return grey < 60; }     // the wedge or the full disc
bool light(int grey) { return grey > 150; }   // the 30 % disc, the glyph, the page

TEST(PieProgressPainter, AQuarterFillsTwelveToThreeOClockOnly) {
    shellTestApplication();
    const auto image = renderPie(0.25, false);
    for (double clock : {0.5, 1.5, 2.5}) EXPECT_TRUE(dark(greyAtClock(image, clock, 0.6))) << clock << " o'clock";
    for (double clock : {3.5, 6.0, 9.0, 11.5}) EXPECT_TRUE(light(greyAtClock(image, clock, 0.6))) << clock << " o'clock";
    EXPECT_TRUE(light(greyAt(image, 0.98, 0.98))) << "nothing outside the circle";
}

TEST(PieProgressPainter, CompletionShowsTheCheckmarkOnAFullDiscAndPauseShowsItsBars) {
    shellTestApplication();
    // Points of the two glyphs: the checkmark's lower vertex, and the upper
    // part of the pause glyph's left bar (which no checkmark stroke crosses).
    const auto checkVertex = [](const QImage& image) { return greyAt(image, -0.12, -0.33); };
    const auto pauseBar = [](const QImage& image) { return greyAt(image, -0.26, 0.3); };

    const auto done = renderPie(1.5, false);
    EXPECT_TRUE(light(checkVertex(done))) << "the checkmark";
    EXPECT_TRUE(dark(pauseBar(done))) << "no pause bar";
    EXPECT_TRUE(dark(greyAtClock(done, 7.5, 0.8))) << "the disc is full";
    EXPECT_EQ(renderPie(1.0, true), done) << "pausing a finished pie shows only the checkmark";

    const auto paused = renderPie(0.0, true);
    EXPECT_TRUE(light(pauseBar(paused)) && pauseBar(paused) > 200) << "the pause bar in the glyph colour";
    EXPECT_TRUE(dark(greyAt(renderPie(0.9, true), -0.26, -0.6))) << "beside the bars the wedge still shows";
    const auto running = renderPie(0.0, false);
    EXPECT_GT(pauseBar(paused), pauseBar(running) + 40) << "the glyph is drawn over the plain disc";
}

TEST(PieProgressView, ClampsItsProgressAndReportsItAsAPercentage) {
    shellTestApplication();
    shell::PieProgressView view;
    EXPECT_EQ(view.sizeHint(), QSize(18, 18));
    EXPECT_FALSE(view.accessibleName().isEmpty());
    view.setProgress(1.5);
    EXPECT_EQ(view.progress(), 1.0);
    EXPECT_EQ(view.accessibleDescription(), "100");
    view.setProgress(-0.2);
    EXPECT_EQ(view.progress(), 0.0);
    EXPECT_EQ(view.accessibleDescription(), "0");
}

}  // namespace
}  // namespace tolvane::test
