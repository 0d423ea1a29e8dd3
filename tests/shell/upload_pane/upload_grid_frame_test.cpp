// What a burst of news costs the grid while uploads drain: layout passes,
// tiles read and paints, counted (never timed), with a pane of 10 tiles and
// one of 10,000 alike; news of a tile out of view paints nothing; progress
// reaches the screen once a frame, and the last state always does.

#include <QAccessible>
#include <QScreen>
#include <QScrollBar>
#include <cmath>
#include <set>

#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

using Kind = UploadStatus::Kind;

UploadStatus uploadingAt(double progress) {
    UploadStatus status;
    status.kind = Kind::uploading;
    status.progress = progress;
    return status;
}

UploadStatus completed() {
    UploadStatus status;
    status.kind = Kind::completed;
    return status;
}

class UploadGridFrameTest : public UploadPaneTest, public ::testing::WithParamInterface<int> {
protected:
    // UPLOADING with `tiles` tiles, COMPLETED with one.
    std::shared_ptr<FakeUploadDataSource> showDrain(int tiles) {
        auto source = std::make_shared<FakeUploadDataSource>();
        source->addSection("UPLOADING", tiles);
        source->addSection("COMPLETED", 1, "/done/");
        show(source);
        settle();
        return source;
    }
    bool withinView(const QRegion& region) {
        const QRegion view(grid().viewport()->rect());
        return view.united(region) == view;
    }
};

// A hundred news in one turn, as a settle of many finished files posts
// them: progress of the tiles in view and files finishing (moving to
// COMPLETED, which shifts every tile after them).
TEST_P(UploadGridFrameTest, AHundredNewsInOneTurnGiveOneLayoutPassAndOnePaint) {
    const int tiles = GetParam();
    auto source = showDrain(tiles);
    const auto layouts = grid().layoutPasses();
    const auto paints = grid().paintCount();
    const int reads = source->contentReads;
    int moves = 0;
    for (int news = 0; news < 100; ++news) {
        if (news % 10 == 9) {
            source->move({0, 0}, {1, 0}, completed());
            ++moves;
        } else {
            const int shown = std::min<int>(static_cast<int>(source->sections[0].size()), 8);
            source->setStatus({0, news % shown}, uploadingAt(news / 100.0));
        }
    }
    settle();

    EXPECT_EQ(grid().layoutPasses() - layouts, 1u);
    EXPECT_EQ(grid().paintCount() - paints, 1u);
    EXPECT_TRUE(withinView(grid().lastPaintedRegion()));
    // The tiles in view moved along with what they had read: at most the
    // ones a move brought into view were read.
    EXPECT_LE(source->contentReads - reads, moves);
    // What shows is the source's state after the last news.
    EXPECT_EQ(grid().gridLayout().section(1)->items, 1 + moves);
    for (const auto& path : grid().visibleTiles()) {
        const auto& truth = source->sections[path.section][path.item];
        const auto* shown = grid().visibleContent(path);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->asset->urlText(), truth.asset->urlText()) << path.section << "/" << path.item;
        EXPECT_EQ(shown->status.kind, truth.status.kind) << path.section << "/" << path.item;
        EXPECT_EQ(shown->status.progress, truth.status.progress) << path.section << "/" << path.item;
    }
    // Assistive technology still sees every tile in view, named by its file.
    auto* list = QAccessible::queryAccessibleInterface(&grid());
    ASSERT_NE(list, nullptr);
    std::set<QString> named;
    for (int i = 0; i < list->childCount(); ++i) {
        if (list->child(i)->role() == QAccessible::ListItem) named.insert(list->child(i)->text(QAccessible::Name));
    }
    for (const auto& path : grid().visibleTiles()) {
        EXPECT_TRUE(named.contains(shell::tileAccessibleName(*grid().visibleContent(path))));
    }
}

// What the screen holds of the grid's view: the window's pixels, as the
// paints left them (a grab of the widget would paint it afresh).
QImage onScreen(QWidget& view) {
    const QPoint at = view.mapTo(view.window(), QPoint(0, 0));
    return view.screen()
        ->grabWindow(view.window()->winId(), at.x(), at.y(), view.width(), view.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A drain shifts every tile in view by a place for each file done. A place
// whose tile looks as it did (another file, neither with a picture, the
// same status) keeps its pixels; a place showing a picture repaints. Either
// way the screen then holds what a whole repaint draws.
TEST_P(UploadGridFrameTest, AFileDoneRepaintsOnlyThePlacesThatLookOtherwise) {
    for (const bool pictures : {false, true}) {
        SCOPED_TRACE(pictures ? "tiles with pictures" : "tiles without pictures");
        auto source = std::make_shared<FakeUploadDataSource>();
        source->addSection("QUEUED", GetParam());
        source->addSection("COMPLETED", 1, "/done/");
        show(source);
        if (pictures) {
            int shade = 0;
            for (const auto& path : grid().visibleTiles()) {
                source->delegate()->applyThumbnail(picture(QColor::fromHsv((shade += 37) % 360, 200, 200)),
                                                   *grid().visibleContent(path)->asset, path);
            }
            settle();
        }
        const QRect kept = grid().tileViewportRect({0, 2});
        ASSERT_TRUE(grid().viewport()->rect().contains(kept));

        source->move({0, 0}, {1, 0}, completed());
        settle();
        EXPECT_EQ(grid().lastPaintedRegion().intersects(kept.adjusted(1, 1, -1, -1)), pictures);
        const QImage shown = onScreen(*grid().viewport());
        grid().viewport()->repaint();
        EXPECT_TRUE(onScreen(*grid().viewport()) == shown) << "the screen differs from a whole repaint";
    }
}

INSTANTIATE_TEST_SUITE_P(Panes, UploadGridFrameTest, ::testing::Values(10, 10'000));

class UploadGridOutOfViewTest : public UploadPaneTest {};

// The headers' texts are laid out only where a paint covers them: a tile's
// progress draws none, a file done draws only the labels of the sections
// in view (their counts changed), never the gallery's title above them.
TEST_P(UploadGridFrameTest, ATilesNewsDrawsNoHeaderTextAndAFileDoneOnlyTheSectionsInView) {
    auto source = showDrain(GetParam());
    ASSERT_TRUE(grid().gridLayout().destinationHeader());
    const auto paints = grid().paintCount();
    const auto texts = grid().headerTextsDrawn();
    source->setStatus({0, 1}, uploadingAt(0.5));
    settle();
    EXPECT_EQ(grid().paintCount() - paints, 1u);
    EXPECT_EQ(grid().headerTextsDrawn(), texts);

    source->move({0, 0}, {1, 0}, completed());
    settle();
    EXPECT_EQ(grid().paintCount() - paints, 2u);
    EXPECT_GE(grid().headerTextsDrawn() - texts, 1u);
    EXPECT_LE(grid().headerTextsDrawn() - texts, grid().visibleHeaderSections().size());
}

// Scrolled into the middle of a long section: a tile far below changes, and
// another goes from far below to a section further down. Nothing in view
// shows anything else, so nothing is read or painted; only the scroll range
// follows the counts.
TEST_F(UploadGridOutOfViewTest, NewsOfTilesOutOfViewPaintsNothing) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 10'000);
    source->addSection("COMPLETED", 10, "/done/");
    show(source);
    grid().verticalScrollBar()->setValue(grid().verticalScrollBar()->maximum() / 2);
    settle();
    const auto paints = grid().paintCount();
    const auto layouts = grid().layoutPasses();
    const int reads = source->contentReads;
    const int scrolled = grid().verticalScrollBar()->value();

    source->setStatus({0, 9'000}, uploadingAt(0.5));
    for (int item = 9'990; item > 9'980; --item) source->move({0, item}, {1, 0}, completed());
    settle();

    EXPECT_EQ(grid().paintCount(), paints);
    EXPECT_EQ(source->contentReads, reads);
    EXPECT_EQ(grid().layoutPasses() - layouts, 1u);
    // The scroll range follows the new counts.
    EXPECT_EQ(grid().gridLayout().section(0)->items, 9'990);
    EXPECT_EQ(grid().gridLayout().section(1)->items, 20);
    EXPECT_EQ(grid().verticalScrollBar()->value(), scrolled);
    const int page = grid().viewport()->height();
    EXPECT_EQ(grid().verticalScrollBar()->maximum(),
              static_cast<int>(std::ceil(grid().gridLayout().contentHeight())) - page);
}

// Progress comes many times a frame, each in a turn of its own; the grid
// paints once a frame. The file finishes between two frames: the next
// frame shows it finished.
TEST_F(UploadGridOutOfViewTest, ProgressPaintsOnceAFrameAndTheLastStateShows) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 12);
    show(source);
    settle();
    const UploadIndexPath path{0, 3};
    const auto paints = grid().paintCount();
    for (int step = 1; step <= 10; ++step) {
        source->setStatus(path, uploadingAt(step / 10.0));
        mainQueue().runPending();
        QCoreApplication::processEvents();
    }
    // The first news is painted at once (no frame came just before it); the
    // rest wait for the frame's interval to pass.
    EXPECT_EQ(grid().paintCount() - paints, 1u);
    source->setStatus(path, completed());
    mainQueue().runPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid().paintCount() - paints, 1u);

    clock.advance(shell::FramePacer::kInterval);
    mainQueue().runPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid().paintCount() - paints, 2u);
    EXPECT_EQ(grid().lastPaintedRegion(), QRegion(grid().tileViewportRect(path)));
    EXPECT_EQ(grid().visibleContent(path)->status.kind, Kind::completed);
    // Nothing changed since: no more frames, however long it waits.
    clock.advance(shell::FramePacer::kInterval * 10);
    mainQueue().runPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid().paintCount() - paints, 2u);
}

}  // namespace
}  // namespace tolvane::test
