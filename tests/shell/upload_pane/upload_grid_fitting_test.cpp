// Arriving pictures are fitted to the tiles off the main thread and land
// together: one main-queue turn and one repaint for a page of them. The
// fitting thread is run by hand here.
#include <QPaintEvent>
#include <deque>

#include "support/hand_run_executor.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
    int paints = 0;
    QRegion painted;
};

class UploadGridFittingTest : public UploadPaneTest {
protected:
    void SetUp() override {
        UploadPaneTest::SetUp();
        fitting = std::make_shared<HandRunExecutor>();
        grid().setThumbnailFittingExecutor(fitting);
        source = std::make_shared<FakeUploadDataSource>();
        source->addSection("COMPLETED", 12);
        show(source);
        grid().viewport()->installEventFilter(&counter);
    }
    void apply(QColor colour, UploadIndexPath path) {
        source->delegate()->applyThumbnail(picture(colour, {300, 200}), *grid().visibleContent(path)->asset, path);
    }
    QColor shownAt(UploadIndexPath path) { return colourAt(grid().tileViewportRect(path).center() - QPoint(0, 20)); }

    std::shared_ptr<HandRunExecutor> fitting;
    std::shared_ptr<FakeUploadDataSource> source;
    PaintCounter counter;
};

TEST_F(UploadGridFittingTest, PicturesArrivingTogetherLandInOneTurnAndOneRepaint) {
    const auto visible = grid().visibleTiles();
    ASSERT_GE(visible.size(), 4u);
    for (const auto& path : visible) apply(Qt::darkCyan, path);
    // Nothing fitted on the main thread, nothing repainted yet.
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(fitting->tasks.size(), 1u);

    fitting->runAll();
    EXPECT_EQ(mainQueue().pendingCount(), 1u);
    settle();
    EXPECT_EQ(counter.paints, 1);
    for (const auto& path : visible) {
        const QRect tile = grid().tileViewportRect(path).intersected(grid().viewport()->rect());
        if (!tile.isEmpty()) {
            EXPECT_TRUE(counter.painted.contains(tile)) << path.item;
        }
        EXPECT_EQ(shownAt(path), QColor(Qt::darkCyan)) << path.item;
    }
}

TEST_F(UploadGridFittingTest, AFitOvertakenByANewerPictureOrAResizeIsDropped) {
    const UploadIndexPath path{0, 0};
    apply(Qt::red, path);
    fitting->runAll();  // the red one fitted, on its way to the main thread
    apply(Qt::blue, path);
    settle();
    EXPECT_EQ(shownAt(path), QColor(Qt::blue));
    fitting->runAll();
    settle();
    EXPECT_EQ(shownAt(path), QColor(Qt::blue));

    // The tiles grow while a fit for the old side is on its way.
    apply(Qt::green, path);
    fitting->runAll();
    const int before = grid().tileDeviceSide();
    pane->resize(700, 400);
    settle();
    ASSERT_NE(grid().tileDeviceSide(), before);
    // Painted from a stand-in of the new side, which asked its own fit.
    EXPECT_EQ(shownAt(path), QColor(Qt::green));
    ASSERT_EQ(fitting->tasks.size(), 1u);
    fitting->runAll();
    EXPECT_EQ(mainQueue().pendingCount(), 1u);
    settle();
    EXPECT_EQ(shownAt(path), QColor(Qt::green));
    EXPECT_TRUE(fitting->tasks.empty());
}

TEST_F(UploadGridFittingTest, NothingLandsAfterTheGridIsGone) {
    // Fitted, then the grid goes before the batch is delivered: the batch
    // reaches no one (AddressSanitizer stops a delivery into a freed grid).
    apply(Qt::red, {0, 0});
    fitting->runAll();
    ASSERT_EQ(mainQueue().pendingCount(), 1u);
    pane.reset();
    EXPECT_EQ(mainQueue().runPending(), 1u);

    // Asked, then the grid goes before the fitting runs: nothing is posted.
    pane = std::make_unique<shell::UploadPane>();
    pane->resize(450, 400);
    pane->show();
    grid().setThumbnailFittingExecutor(fitting);
    show(source);
    apply(Qt::red, {0, 0});
    ASSERT_EQ(fitting->tasks.size(), 1u);
    pane.reset();
    fitting->runAll();
    EXPECT_EQ(mainQueue().pendingCount(), 0u);
}

}  // namespace
}  // namespace tolvane::test
