// Tiles painted through the paint cache look as tiles painted afresh, at
// any position within a pixel and pixel ratio, and a tile whose status
// changes shows its new glyph and label.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>
#include <cstdlib>

#include "shell/shell_test_application.h"
#include "shell/upload_pane/tile_paint_cache.h"
#include "shell/upload_pane/upload_tile_painter.h"

namespace tolvane::test {
namespace {

using Kind = UploadStatus::Kind;
using shell::TilePaintCache;

// What composing an antialiased edge twice (into the kept picture, then
// onto the tile) may change in a channel: invisible, where a misplaced
// edge or another glyph differs by far more.
constexpr int kRoundings = 8;

UploadTileContent tileWith(Kind kind, std::string message = {}) {
    UploadTileContent content;
    content.asset = std::make_shared<FileMediaAsset>("/photos/a.jpg", FileType::image);
    content.status.kind = kind;
    if (!message.empty()) content.status.message = message;
    return content;
}

// The tile painted into a picture of its own at `ratio`, with or without the cache.
QImage painted(const UploadTileContent& content, QPointF at, double ratio, TilePaintCache* cache) {
    QImage image(QSize(160, 160) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter painter(&image);
    shell::UploadTileLook look;
    look.cache = cache;
    shell::paintUploadTile(painter, QRectF(at, QSizeF(112.6, 112.6)), content, look, QPalette());
    return image;
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(left[x]) - qRed(right[x])),
                                std::abs(qGreen(left[x]) - qGreen(right[x])), std::abs(qBlue(left[x]) - qBlue(right[x])),
                                std::abs(qAlpha(left[x]) - qAlpha(right[x]))});
        }
    }
    return largest;
}

TEST(TilePaintCacheTest, CachedTilesLookAsTilesPaintedAfresh) {
    shellTestApplication();
    const Kind kinds[] = {Kind::queued, Kind::duplicate, Kind::paused, Kind::completed, Kind::fatalError,
                          Kind::waitingToRetry};
    const QPointF places[] = {{10, 10}, {10.3, 20.55}, {21.5, 9.8}, {7.77, 33.25}};
    for (const double ratio : {1.0, 1.5, 2.0}) {
        TilePaintCache cache;
        for (const Kind kind : kinds) {
            for (const QPointF at : places) {
                const auto content = tileWith(kind, "The service said no");
                const QImage afresh = painted(content, at, ratio, nullptr);
                const QImage cached = painted(content, at, ratio, &cache);
                ASSERT_NE(afresh, painted(tileWith(Kind::queued == kind ? Kind::completed : Kind::queued), at, ratio, nullptr));
                // Antialiased edges composed twice differ by roundings at most.
                EXPECT_LE(largestDifference(afresh, cached), kRoundings)
                    << "kind " << static_cast<int>(kind) << " at " << at.x() << "," << at.y() << " ratio " << ratio;
            }
        }
        // Made once per glyph and place within a pixel, and per label.
        EXPECT_GT(cache.picturesMade(), 0u);
        EXPECT_LE(cache.labelsLaidOut(), std::size(kinds));
        const auto made = cache.picturesMade();
        const auto laidOut = cache.labelsLaidOut();
        for (const Kind kind : kinds) painted(tileWith(kind), places[1], ratio, &cache);
        EXPECT_EQ(cache.picturesMade(), made);
        EXPECT_EQ(cache.labelsLaidOut(), laidOut);
    }
}

// A widget that paints one tile through a cache, on white.
class TileWidget : public QWidget {
public:
    TileWidget(UploadTileContent content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        shell::UploadTileLook look;
        look.cache = &cache_;
        shell::paintUploadTile(painter, QRectF(QPointF(10, 10), QSizeF(112.6, 112.6)), content_, look, QPalette());
    }

private:
    UploadTileContent content_;
    TilePaintCache cache_;
};

// A widget inside a window paints into the window's pixels at its own
// place (the grid's view sits right of the source list and below the menu
// bar): its glyphs land on its tiles there too, not that far off again.
TEST(TilePaintCacheTest, AWidgetInsideAWindowShowsItsGlyphsOnItsTiles) {
    shellTestApplication();
    for (const Kind kind : {Kind::queued, Kind::completed, Kind::fatalError}) {
        QWidget window;
        window.resize(420, 300);
        auto* tile = new TileWidget(tileWith(kind), &window);
        tile->setGeometry(224, 19, 160, 160);
        const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(
            QRect(224, 19, 160, 160));
        const QImage afresh = painted(tileWith(kind), QPointF(10, 10), 1.0, nullptr);
        EXPECT_LE(largestDifference(shown, afresh), kRoundings) << "kind " << static_cast<int>(kind);
    }
}

TEST(TilePaintCacheTest, ATileWhoseStatusChangedShowsItsNewGlyphAndLabel) {
    shellTestApplication();
    struct Change {
        Kind from;
        Kind to;
    };
    const Change changes[] = {{Kind::queued, Kind::completed}, {Kind::completed, Kind::fatalError},
                              {Kind::paused, Kind::queued}, {Kind::fatalError, Kind::waitingToRetry},
                              {Kind::uploading, Kind::duplicate}};
    for (const auto& change : changes) {
        TilePaintCache cache;
        const QPointF at(10.4, 12.6);
        painted(tileWith(change.from), at, 1.0, &cache);
        const QImage changed = painted(tileWith(change.to), at, 1.0, &cache);
        EXPECT_LE(largestDifference(changed, painted(tileWith(change.to), at, 1.0, nullptr)), kRoundings)
            << static_cast<int>(change.from) << " to " << static_cast<int>(change.to);
        EXPECT_GT(largestDifference(changed, painted(tileWith(change.from), at, 1.0, nullptr)), 40);
    }
}

TEST(TilePaintCacheTest, ALabelWiderThanItsTileIsClippedAsBefore) {
    shellTestApplication();
    TilePaintCache cache;
    // A long reason does not show on the tile, but a long label would run out of it.
    QImage wide(200, 40, QImage::Format_ARGB32_Premultiplied);
    QImage afresh = wide;
    for (QImage* image : {&wide, &afresh}) image->fill(Qt::white);
    const QRectF box(3.5, 4.25, 60, 22);
    const std::string text = "Waiting to try again, and again, and again";
    {
        QPainter painter(&wide);
        cache.drawLabel(painter, box, text);
    }
    {
        QPainter painter(&afresh);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text));
    }
    EXPECT_EQ(wide, afresh);
    // Nothing right of the box.
    for (int x = 70; x < wide.width(); ++x) {
        for (int y = 0; y < wide.height(); ++y) ASSERT_EQ(wide.pixel(x, y), QColor(Qt::white).rgb()) << x << "," << y;
    }
}

}  // namespace
}  // namespace tolvane::test
