#pragma once
// A pane on the offscreen platform over a fake source; the test thread is
// the main queue, and the frames the grid paints in come by a clock the
// test moves (settle() moves it one frame on, dwell() past the time a tile
// waits in view before it asks its thumbnail).

#include <gtest/gtest.h>

#include <QTest>

#include "fake_upload_data_source.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "shell/common/frame_pacer.h"
#include "shell/shell_test_application.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "shell/upload_pane/upload_pane.h"

namespace tolvane::test {

class UploadPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        setCurrentClock(&clock);
        pane = std::make_unique<shell::UploadPane>();
        pane->resize(450, 400);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }
    void TearDown() override {
        pane.reset();
        mainQueue().runPending();
        setCurrentClock(nullptr);
    }

    shell::UploadGridView& grid() { return *pane->grid(); }
    // Runs what is waiting, a frame held back by the one before included,
    // and paints.
    void settle() {
        mainQueue().runPending();
        clock.advance(shell::FramePacer::kInterval);
        mainQueue().runPending();
        QCoreApplication::processEvents();
        mainQueue().runPending();
    }
    // The tiles in view have stayed long enough to ask their thumbnails.
    void dwell() {
        clock.advance(shell::UploadGridView::kThumbnailDwell);
        settle();
    }
    std::shared_ptr<FakeUploadDataSource> show(std::shared_ptr<FakeUploadDataSource> source) {
        pane->setDataSource(source);
        settle();
        return source;
    }
    static std::shared_ptr<const ThumbnailImage> picture(QColor colour, QSize size = {64, 48}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return std::make_shared<shell::QtThumbnailImage>(image);
    }
    QColor colourAt(QPoint point) {
        const QImage shot = grid().viewport()->grab().toImage();
        return shot.pixelColor(point * shot.devicePixelRatio());
    }

    ManualClock clock;
    std::unique_ptr<shell::UploadPane> pane;
};

}  // namespace tolvane::test
