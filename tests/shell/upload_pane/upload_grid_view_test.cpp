/*
 * Tests of the upload grid view over a fake source: only tiles in view are read and ask for
 * thumbnails, tiles that scroll away cancel their requests and drop their pictures, and tiles that
 * grow ask again at the larger size. They also cover status changes and moves that avoid a full
 * reload, one picture reaching every tile of an equal asset, an error source, and keyboard,
 * context-menu and header-button input. Each test shows a source through the fixture, then moves
 * the manual clock with settle() and dwell(), so requests and paints happen at known points.
 */
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <set>

#include "shell/empty_view.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

using Kind = UploadStatus::Kind;

// One "UPLOADING" section of `tiles` tiles, for tests where only the count matters.
std::shared_ptr<FakeUploadDataSource> bigSource(int tiles) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", tiles);
    return source;
}

TEST_F(UploadPaneTest, OnlyTheVisibleTilesAreReadAndPictured) {
    auto source = show(bigSource(20'000));
    // Tiles ask for thumbnails only after waiting in view, so without dwell() no request would be
    // made.
    dwell();
    const auto visible = grid().visibleTiles();
    ASSERT_FALSE(visible.empty());
    // One screen of 400 points holds at most four rows.
    EXPECT_LE(visible.size(), 4u * static_cast<std::size_t>(grid().gridLayout().columns()));
    // Three reads per visible tile leaves room for the first layouts to read again, but fails if
    // reads grow with the 20,000 tiles.
    EXPECT_LE(source->contentReads, 3 * static_cast<int>(visible.size()));
    // Each visible tile asked once; anything else asked was cancelled (the
    // first layout before the scroll bar took its width).
    std::multiset<std::string> asked;
    for (const auto& [asset, path] : source->thumbnailRequests) asked.insert(asset->urlText());
    // Each cancellation removes one matching request, so a tile that was asked, cancelled and
    // asked again counts once.
    for (const auto& [url, path] : source->cancelled) asked.erase(asked.find(url));
    EXPECT_EQ(asked.size(), visible.size());
    // After cancellations, each visible tile's URL must be left exactly once.
    for (const auto& path : visible) EXPECT_EQ(asked.count(grid().visibleContent(path)->asset->urlText()), 1u);
    // The scroll range covers every tile nonetheless.
    EXPECT_GE(grid().verticalScrollBar()->maximum(), 20'000 / grid().gridLayout().columns() * 100);
}

TEST_F(UploadPaneTest, TilesThatScrollAwayCancelTheirThumbnailsAndLetGoOfThem) {
    auto source = show(bigSource(2'000));
    dwell();
    const auto first = grid().visibleTiles();
    // Half the visible tiles got their picture, half are still waiting.
    for (std::size_t i = 0; i < first.size(); i += 2) {
        const auto& asset = grid().visibleContent(first[i])->asset;
        source->delegate()->applyThumbnail(picture(Qt::red), *asset, first[i]);
    }
    // Stepping by two from 0 pictures ceil(n/2) tiles: with 7 visible, items 0, 2, 4 and 6 give 4
    // = (7+1)/2.
    EXPECT_EQ(grid().thumbnailsHeld(), (first.size() + 1) / 2);
    // Kept so that later only the requests of tiles newly in view are counted.
    const auto requestsBefore = source->thumbnailRequests.size();

    // Jumping to the end of 2,000 tiles takes all of the first tiles out of view.
    grid().verticalScrollBar()->setValue(grid().verticalScrollBar()->maximum());
    settle();
    dwell();

    std::set<std::string> cancelled;
    // The first member of each cancellation is the asset's URL text, matched against the source's
    // own tile at that item.
    for (const auto& [path, at] : source->cancelled) cancelled.insert(path);
    for (const auto& path : first) {
        // Tiles that held a picture and tiles still waiting must both be cancelled.
        EXPECT_TRUE(cancelled.contains(source->sections[0][path.item].asset->urlText())) << path.item;
    }
    EXPECT_EQ(grid().thumbnailsHeld(), 0u);
    // The tiles now in view asked for theirs.
    EXPECT_EQ(source->thumbnailRequests.size(), requestsBefore + grid().visibleTiles().size());
    // The newest request belongs to the last tile now in view.
    EXPECT_EQ(source->thumbnailRequests.back().second, grid().visibleTiles().back());
}

TEST_F(UploadPaneTest, TilesThatGrowPastTheSizeTheirPicturesWereAskedAtAskAgain) {
    auto source = show(bigSource(12));
    dwell();
    // The size requests are made at, which the source must have received with the last request.
    const int firstSize = grid().thumbnailPixelSize();
    ASSERT_EQ(source->thumbnailSizes.back(), firstSize);
    for (const auto& path : grid().visibleTiles()) {
        source->delegate()->applyThumbnail(picture(Qt::red), *grid().visibleContent(path)->asset, path);
    }
    // Baselines so that only requests and cancellations caused by the resize are counted.
    const std::size_t requestsBefore = source->thumbnailRequests.size();
    const std::size_t cancelsBefore = source->cancelled.size();

    // One column: the tiles grow well past the first size.
    pane->resize(210, 400);
    settle();
    dwell();
    const int grownSize = grid().thumbnailPixelSize();
    ASSERT_GT(grownSize, firstSize);
    const auto grownTiles = grid().visibleTiles();
    std::set<std::string> askedAgain;
    // Every request made after the resize must carry the grown size.
    for (std::size_t i = requestsBefore; i < source->thumbnailRequests.size(); ++i) {
        EXPECT_EQ(source->thumbnailSizes[i], grownSize);
        askedAgain.insert(source->thumbnailRequests[i].first->urlText());
    }
    // Each tile in view after the resize must appear among the new requests.
    for (const auto& path : grownTiles) EXPECT_TRUE(askedAgain.contains(grid().visibleContent(path)->asset->urlText()));
    EXPECT_GT(source->cancelled.size(), cancelsBefore);  // the smaller pictures' requests
    // The small pictures stay on screen until the larger ones come.
    EXPECT_TRUE(grid().hasThumbnail(*grid().visibleContent(grownTiles.front())->asset));

    // Smaller tiles again: the larger pictures do; the tiles still in view ask nothing.
    const std::size_t requestsGrown = source->thumbnailRequests.size();
    // Going back to the fixture's 450-point width shrinks the tiles. The larger pictures they
    // already hold still cover them, so none of those tiles may ask again.
    pane->resize(450, 400);
    settle();
    dwell();
    for (std::size_t i = requestsGrown; i < source->thumbnailRequests.size(); ++i) {
        const auto& url = source->thumbnailRequests[i].first->urlText();
        for (const auto& path : grownTiles) EXPECT_NE(url, source->sections[0][path.item].asset->urlText());
    }
}

TEST_F(UploadPaneTest, AStatusChangeRepaintsOnlyItsTile) {
    auto source = show(bigSource(12));
    const UploadIndexPath path{0, 5};
    // Taken before the status change so that any extra content read caused by it shows up at the
    // end.
    const int reads = source->contentReads;
    settle();
    UploadStatus uploading;
    uploading.kind = Kind::uploading;
    uploading.progress = 0.42;
    source->setStatus(path, uploading);
    settle();
    EXPECT_EQ(grid().visibleContent(path)->status.kind, Kind::uploading);
    EXPECT_DOUBLE_EQ(grid().visibleContent(path)->status.progress, 0.42);
    // The only repainted area must be exactly this tile, so a repaint of the whole viewport fails.
    EXPECT_EQ(grid().lastPaintedRect(), grid().tileViewportRect(path));
    EXPECT_EQ(source->contentReads, reads);  // nothing else read again
}

TEST_F(UploadPaneTest, AMoveKeepsTheScrollPositionAndThePictures) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 40);
    source->addSection("COMPLETED", 40);
    show(source);
    // Scrolled away from the top, so a move that reset the scroll position would show.
    grid().verticalScrollBar()->setValue(600);
    settle();
    const auto visible = grid().visibleTiles();
    for (const auto& path : visible) {
        source->delegate()->applyThumbnail(picture(Qt::blue), *grid().visibleContent(path)->asset, path);
    }
    // Baselines for showing that the move causes no reload and at most one new request.
    const auto reloads = source->reloadUploadsCalls;
    const auto requests = source->thumbnailRequests.size();
    UploadStatus done;
    done.kind = Kind::completed;
    // Moves item 0 of the first section to the front of the second, carrying the completed status.
    source->move({0, 0}, {1, 0}, done);
    settle();

    EXPECT_EQ(grid().verticalScrollBar()->value(), 600);
    EXPECT_EQ(source->reloadUploadsCalls, reloads);
    // 40 tiles each before the move: one leaves the first section and joins the second.
    EXPECT_EQ(grid().gridLayout().section(0)->items, 39);
    EXPECT_EQ(grid().gridLayout().section(1)->items, 41);
    // Tiles shifted by one: every tile still in view keeps its picture and
    // only the one that came into view asks for one.
    std::size_t pictured = 0;
    // Counts the visible tiles that still hold a picture.
    for (const auto& path : grid().visibleTiles()) pictured += grid().hasThumbnail(*grid().visibleContent(path)->asset);
    // At most one visible tile, the one that scrolled into view, may be without a picture.
    EXPECT_GE(pictured + 1, grid().visibleTiles().size());
    EXPECT_LE(source->thumbnailRequests.size(), requests + 1);
    // The moved tile, if in view, shows its new status.
    if (const auto* moved = grid().visibleContent({1, 0})) {
        EXPECT_EQ(moved->status.kind, Kind::completed);
    }
    // The headers were read again.
    EXPECT_EQ(source->sectionHeader(0).label, "UPLOADING (39)");
}

TEST_F(UploadPaneTest, AThumbnailReachesEveryVisibleTileOfAnEqualAsset) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 2);
    source->addSection("ERROR", 2);
    // The same file in both sections, as distinct but equal assets.
    source->sections[0][1] = FakeUploadDataSource::tile("/photos/same.jpg");
    source->sections[1][0] = FakeUploadDataSource::tile("/photos/same.jpg");
    show(source);
    // A third asset object for the same path. A picture given for it must still reach both tiles,
    // so tiles are matched by equal assets rather than the same object.
    const auto same = FakeUploadDataSource::asset("/photos/same.jpg");
    source->delegate()->applyThumbnail(picture(QColor(200, 0, 0), {300, 300}), *same, {0, 1});
    settle();
    for (const UploadIndexPath path : {UploadIndexPath{0, 1}, UploadIndexPath{1, 0}}) {
        // Samples a point 20 points above each tile's centre.
        const QColor seen = colourAt(grid().tileViewportRect(path).center() - QPoint(0, 20));
        EXPECT_EQ(seen, QColor(200, 0, 0)) << path.section;
    }
    const QColor other = colourAt(grid().tileViewportRect({0, 0}).center() - QPoint(0, 20));
    // Tile {0, 0} holds a different asset, so this picture must not be painted there.
    EXPECT_NE(other, QColor(200, 0, 0));

    // No picture could be made: both tiles show the mark instead.
    source->delegate()->applyThumbnail(nullptr, *same, {0, 1});
    EXPECT_TRUE(grid().isThumbnailMissing(*same));
    EXPECT_FALSE(grid().hasThumbnail(*same));
    // An asset no tile shows changes nothing.
    source->delegate()->applyThumbnail(picture(Qt::green), *FakeUploadDataSource::asset("/elsewhere.jpg"), {0, 0});
    // A picture for an asset no tile shows is not kept.
    EXPECT_FALSE(grid().hasThumbnail(*FakeUploadDataSource::asset("/elsewhere.jpg")));
    // No picture is held at all, so the red picture was released by the null answer.
    EXPECT_EQ(grid().thumbnailsHeld(), 0u);
}

TEST_F(UploadPaneTest, ASourceInErrorShowsNoSections) {
    auto source = bigSource(30);
    // With a folder error, the 30 tiles must not be laid out, read or asked for thumbnails.
    source->folderError = FolderError::notAttached();
    show(source);
    EXPECT_TRUE(grid().gridLayout().sections().empty());
    EXPECT_TRUE(grid().visibleTiles().empty());
    EXPECT_EQ(source->contentReads, 0);
    EXPECT_TRUE(source->thumbnailRequests.empty());
    EXPECT_TRUE(pane->emptyView()->isVisible());
}

TEST_F(UploadPaneTest, ArrowKeysMoveTheCurrentTileAndTheMenuKeyOpensItsMenu) {
    auto source = show(bigSource(9));
    std::vector<std::string> menusFor;
    QPointer<QMenu> opened;
    // Records whose menu was asked for and keeps the menu in a QPointer, so its deletion on close
    // can be checked.
    pane->setMenuFactory([&](const UploadTileContent& content, QWidget* parent) {
        menusFor.push_back(content.asset->urlText());
        opened = new QMenu(parent);
        opened->addAction("Retry");
        return opened.data();
    });
    // The window must be active before the grid can take keyboard focus.
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    grid().setFocus();
    settle();
    // On failure, prints the name of the widget that has focus instead.
    ASSERT_TRUE(grid().hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    ASSERT_EQ(grid().currentTile(), (UploadIndexPath{0, 0}));
    QTest::keyClick(grid().viewport(), Qt::Key_Right);
    QTest::keyClick(grid().viewport(), Qt::Key_Down);
    const int columns = grid().gridLayout().columns();
    // Right moves to item 1, and Down moves one row further to 1 + columns. That is clamped to
    // item 8, the last of 9: with 4 columns it gives 5, with 8 columns it gives 8.
    EXPECT_EQ(grid().currentTile(), (UploadIndexPath{0, std::min(1 + columns, 8)}));
    EXPECT_FALSE(grid().viewport()->accessibleDescription().isEmpty());
    // The viewport's accessible name follows the current tile, and each fake asset's name ends in
    // ".jpg".
    EXPECT_TRUE(grid().viewport()->accessibleName().endsWith(".jpg"));

    // The menu key opens the menu of the current tile, not of the tile under the pointer.
    QTest::keyClick(grid().viewport(), Qt::Key_Menu);
    ASSERT_EQ(menusFor.size(), 1u);
    EXPECT_EQ(menusFor[0], source->sections[0][grid().currentTile()->item].asset->urlText());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isVisible());
    opened->close();
    settle();
    EXPECT_FALSE(opened);  // deleted once closed

    // A right click opens the menu of the tile under the pointer.
    const QPoint point = grid().tileViewportRect({0, 2}).center();
    // A mouse-reason context menu event at the centre of tile {0, 2}, with its position given in
    // both viewport and global coordinates.
    QContextMenuEvent click(QContextMenuEvent::Mouse, point, grid().viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(grid().viewport(), &click);
    ASSERT_EQ(menusFor.size(), 2u);
    // The menu belongs to the clicked tile, even though the current tile is a different one.
    EXPECT_EQ(menusFor[1], source->sections[0][2].asset->urlText());
    if (opened) opened->close();
}

TEST_F(UploadPaneTest, TheHeaderButtonRunsItsAction) {
    auto source = bigSource(3);
    int retried = 0;
    // Gives section 0's header a button whose action counts its presses.
    source->headerButtons[0] = {"Retry Failures", [&] { ++retried; }};
    show(source);
    const QRect button = grid().headerButtonViewportRect(0);
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(retried, 1);
    // A click beside it does not.
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, button.topLeft() - QPoint(40, -5));
    EXPECT_EQ(retried, 1);
}

}  // namespace
}  // namespace tolvane::test
