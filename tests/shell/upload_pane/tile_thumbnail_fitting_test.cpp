/*
 * Tests the fitting of a picture into a square tile: fitThumbnailToTile crops the centre square,
 * scales it to the tile's side in device pixels, and tags the result with the device pixel ratio
 * and a 32-bit format. tileDeviceSide turns a logical side and ratio into that pixel count,
 * rounding and refusing bad input.
 */
#include "shell/upload_pane/tile_thumbnail_fitting.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace tolvane::shell {
namespace {

// A picture whose centre square is red and whatever lies beyond it blue.
QImage centredSquare(QSize size, QImage::Format format) {
    QImage image(size, format);
    image.fill(Qt::blue);
    // For 300x100 the square is 100 wide at x 100..199, so anything outside the centre square
    // shows as blue.
    const int square = std::min(size.width(), size.height());
    QPainter(&image).fillRect((size.width() - square) / 2, (size.height() - square) / 2, square, square, Qt::red);
    return image;
}

TEST(TileThumbnailFittingTest, TheCentreSquareFillsTheTileAtItsDeviceSize) {
    struct Case {
        const char* name;
        QSize size;
        QImage::Format format;
        int side;
        double ratio;
        QImage::Format expected;
    };
    const Case cases[] = {
        {"wide, scaled down", {300, 100}, QImage::Format_RGB32, 80, 1, QImage::Format_RGB32},
        {"tall, scaled up", {40, 90}, QImage::Format_RGB32, 104, 1, QImage::Format_RGB32},
        {"square, same size", {64, 64}, QImage::Format_RGB888, 64, 1, QImage::Format_RGB32},
        {"alpha, hidpi", {128, 96}, QImage::Format_ARGB32, 208, 2, QImage::Format_ARGB32_Premultiplied},
    };
    for (const auto& c : cases) {
        const QImage fitted = fitThumbnailToTile(centredSquare(c.size, c.format), c.side, c.ratio);
        ASSERT_FALSE(fitted.isNull()) << c.name;
        EXPECT_EQ(fitted.size(), QSize(c.side, c.side)) << c.name;
        EXPECT_EQ(fitted.format(), c.expected) << c.name;
        EXPECT_DOUBLE_EQ(fitted.devicePixelRatio(), c.ratio) << c.name;
        // The longer side was cropped: the edges show the centre, not the blue beyond it.
        for (const QPoint at : {QPoint(1, c.side / 2), QPoint(c.side - 2, c.side / 2), QPoint(c.side / 2, 1),
                                QPoint(c.side / 2, c.side - 2)}) {
            // Each point is one pixel in from an edge. A stretched or letterboxed fit would show
            // blue there, so red proves the centre square was kept.
            EXPECT_EQ(fitted.pixelColor(at), QColor(Qt::red)) << c.name << " at " << at.x() << "," << at.y();
        }
    }
}

TEST(TileThumbnailFittingTest, NothingToFitGivesNoPicture) {
    const QImage picture = centredSquare({20, 10}, QImage::Format_RGB32);
    EXPECT_TRUE(fitThumbnailToTile(QImage(), 64, 1).isNull());
    EXPECT_TRUE(fitThumbnailToTile(picture, 0, 1).isNull());
    EXPECT_TRUE(fitThumbnailToTile(picture, -5, 1).isNull());
    // A side of 1<<20 gives no picture at all, where tileDeviceSide caps 1e12 at 4096.
    EXPECT_TRUE(fitThumbnailToTile(picture, 1 << 20, 1).isNull());
}

TEST(TileThumbnailFittingTest, TheDeviceSideRoundsAndRefusesNonsense) {
    EXPECT_EQ(tileDeviceSide(103.4, 1), 103);
    EXPECT_EQ(tileDeviceSide(103.6, 1), 104);
    // 100 logical pixels at ratio 1.5 give 150 device pixels. Above, 103.4 rounds down and 103.6
    // up.
    EXPECT_EQ(tileDeviceSide(100, 1.5), 150);
    EXPECT_EQ(tileDeviceSide(0, 2), 0);
    EXPECT_EQ(tileDeviceSide(-10, 1), 0);
    EXPECT_EQ(tileDeviceSide(100, 0), 0);
    // Like a zero ratio or a side of zero or less, NaN and infinity give 0, and a side of 0 gives
    // no picture.
    EXPECT_EQ(tileDeviceSide(std::numeric_limits<double>::quiet_NaN(), 1), 0);
    EXPECT_EQ(tileDeviceSide(std::numeric_limits<double>::infinity(), 1), 0);
    EXPECT_EQ(tileDeviceSide(1e12, 1), 4096);
}

}  // namespace
}  // namespace tolvane::shell
