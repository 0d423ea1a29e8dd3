// How the grid draws its thumbnails, seen through a paint engine that
// records every picture drawn: each is fitted to its tile when it arrives
// and then copied as it is, never scaled while painting.
#include <QPaintEngine>
#include <QPaintDevice>
#include <vector>

#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

struct DrawnImage {
    QRectF target;
    QRectF source;
};

class RecordingEngine final : public QPaintEngine {
public:
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & QPaintEngine::DirtyTransform) transform = state.transform();
    }
    // Shapes and text are not recorded (the defaults would call each other).
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF& target, const QImage&, const QRectF& source, Qt::ImageConversionFlags) override {
        // In device pixels: what the engine would have to scale.
        images.push_back({transform.mapRect(target), source});
    }
    Type type() const override { return QPaintEngine::User; }

    QTransform transform;
    std::vector<DrawnImage> images;
};

class RecordingDevice final : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable RecordingEngine engine;

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth: return size_.width();
            case PdmHeight: return size_.height();
            case PdmWidthMM: return size_.width() / 4;
            case PdmHeightMM: return size_.height() / 4;
            case PdmDepth: return 32;
            case PdmNumColors: return 0x7fffffff;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY: return 96;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize size_;
};

std::vector<DrawnImage> imagesDrawn(QWidget& viewport) {
    RecordingDevice device(viewport.size());
    viewport.render(&device, {}, {}, QWidget::DrawChildren);
    return device.engine.images;
}

TEST_F(UploadPaneTest, ThumbnailsAreFittedToTheirTileOnceAndCopiedUnscaled) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("COMPLETED", 12);
    show(source);
    const auto visible = grid().visibleTiles();
    ASSERT_FALSE(visible.empty());
    // Pictures larger than a tile and not square, as the decoder answers.
    for (const auto& path : visible) {
        source->delegate()->applyThumbnail(picture(Qt::darkCyan, {300, 200}), *grid().visibleContent(path)->asset, path);
    }
    settle();

    auto expectUnscaled = [&](const char* when) {
        const int side = grid().tileDeviceSide();
        ASSERT_GT(side, 0) << when;
        const auto drawn = imagesDrawn(*grid().viewport());
        std::size_t inView = 0;
        for (const auto& path : visible) inView += grid().tileViewportRect(path).intersects(grid().viewport()->rect());
        EXPECT_EQ(drawn.size(), inView) << when;
        for (const auto& image : drawn) {
            EXPECT_EQ(image.source.size(), QSizeF(side, side)) << when;
            EXPECT_EQ(image.target.size(), image.source.size()) << when;
        }
    };
    expectUnscaled("as they arrived");
    EXPECT_GE(grid().thumbnailBytesHeld(), qint64(grid().thumbnailsHeld()) * 300 * 200 * 4);

    // Wider tiles: the pictures are fitted again to the new side.
    const int before = grid().tileDeviceSide();
    pane->resize(700, 400);
    settle();
    ASSERT_NE(grid().tileDeviceSide(), before);
    expectUnscaled("after a resize");
}

}  // namespace
}  // namespace tolvane::test
