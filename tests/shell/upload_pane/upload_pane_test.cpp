/*
 * Tests of the pane around the grid. They cover which empty state each source condition shows, a
 * reload showing new tiles, the accessory factory building the status bar and the grid leaving
 * room for it, sign-out clearing the source on the next main-queue turn, and the source losing its
 * delegate when the pane is destroyed. They also cover file drops, which pass on only files and
 * are gated by setAcceptsFileDrops. Drags are driven by sending drag events straight to the grid's
 * viewport and waiting on the main queue for the dragged items to be read.
 */
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>
#include <fstream>

#include "shell/empty_view.h"
#include "store/account/authenticated_user_manager.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

using EmptyKind = EmptyState::Kind;

TEST_F(UploadPaneTest, EmptyStatesFollowTheSource) {
    // One source condition and the empty state it must show; an empty optional means the grid
    // shows instead.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<FakeUploadDataSource>()> make;
        std::optional<EmptyKind> state;  // none: the grid shows
    };
    const Case cases[] = {
        {"none", [] { return nullptr; }, EmptyKind::noSelection},
        {"not attached", [] {
             // Even with three tiles, a folder that is not attached shows the disconnected state.
             auto s = std::make_shared<FakeUploadDataSource>();
             s->addSection("PHOTOS", 3);
             s->folderError = FolderError::notAttached();
             return s;
         }, EmptyKind::disconnected},
        {"too deep", [] {
             auto s = std::make_shared<FakeUploadDataSource>();
             s->folderError = FolderError::maxDepthExceeded();
             return s;
         }, EmptyKind::maxDepthExceeded},
        {"unreadable", [] {
             auto s = std::make_shared<FakeUploadDataSource>();
             // Any read error, here permission denied, shows the generic error state.
             s->folderError = FolderError::readError(std::make_error_code(std::errc::permission_denied));
             return s;
         }, EmptyKind::error},
        {"no sections", [] { return std::make_shared<FakeUploadDataSource>(); }, EmptyKind::waitingForFiles},
        {"empty sections", [] {
             auto s = std::make_shared<FakeUploadDataSource>();
             // Sections that exist but are all empty show the empty-queue state, unlike having no
             // sections at all.
             for (const char* label : {"UPLOADING", "DUPLICATE", "CANCELLED", "ERROR", "COMPLETED"}) s->addSection(label, 0);
             return s;
         }, EmptyKind::emptyUploadQueue},
        // A gallery whose rows are still being read is not said to be empty.
        {"sections still being read", [] {
             auto s = std::make_shared<FakeUploadDataSource>();
             for (const char* label : {"UPLOADING", "DUPLICATE", "CANCELLED", "ERROR", "COMPLETED"}) s->addSection(label, 0);
             // The same empty sections, while the first content is still being read, show neither
             // state.
             s->readingFirstContent = true;
             return s;
         }, std::nullopt},
        {"tiles", [] {
             auto s = std::make_shared<FakeUploadDataSource>();
             // One non-empty section is enough for the grid to show.
             s->addSection("UPLOADING", 0);
             s->addSection("ERROR", 1);
             return s;
         }, std::nullopt},
    };
    // The same pane is reused, so each case also checks switching away from the previous source.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.make();
        // May be null, which shows the no-selection state.
        pane->setDataSource(source);
        settle();
        if (c.state) {
            EXPECT_TRUE(pane->emptyView()->isVisible());
            EXPECT_EQ(pane->emptyView()->state().kind, *c.state);
            // An empty state also removes the destination header from the layout.
            EXPECT_FALSE(grid().gridLayout().destinationHeader());
        } else {
            EXPECT_FALSE(pane->emptyView()->isVisible());
            // Both grid cases have a source, so dereferencing it is valid. The header is only
            // expected once the first content has been read.
            if (!source->isReadingFirstContent()) {
                EXPECT_TRUE(grid().gridLayout().destinationHeader());
            }
        }
    }
    // The empty queue names the gallery and its privacy.
    auto empty = std::make_shared<FakeUploadDataSource>();
    empty->addSection("UPLOADING", 0);
    // Checked without settle(), so the empty view's state is set as soon as the source is
    // assigned.
    pane->setDataSource(empty);
    EXPECT_EQ(pane->emptyView()->state().galleryName, "Summer");
    EXPECT_EQ(pane->emptyView()->state().privacy, NodePrivacyLevel::unlisted);
    EXPECT_EQ(pane->emptyView()->titleLabel()->text(), "Summer");
}

TEST_F(UploadPaneTest, TheSourcesReloadShowsItsNewTiles) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 0);
    show(source);
    // Assigning the source reloads it once.
    EXPECT_EQ(source->reloadUploadsCalls, 1);
    EXPECT_TRUE(pane->emptyView()->isVisible());
    // The new tile only shows after the source reloads and the pane settles.
    source->sections[0].push_back(FakeUploadDataSource::tile("/photos/new.jpg"));
    source->reloadUploads();
    settle();
    EXPECT_FALSE(pane->emptyView()->isVisible());
    ASSERT_EQ(grid().visibleTiles().size(), 1u);
    EXPECT_EQ(grid().visibleContent({0, 0})->asset->urlText(), "/photos/new.jpg");
}

TEST_F(UploadPaneTest, TheStatusBarComesFromTheFactoryAndTheLastTilesStayClearOfIt) {
    std::vector<std::shared_ptr<UploadPaneAccessory>> asked;
    // Records each accessory it is asked for and returns a label at least 40 points high.
    pane->setAccessoryFactory([&](const std::shared_ptr<UploadPaneAccessory>& accessory, QWidget* parent) {
        asked.push_back(accessory);
        // The cast holds because the only accessory given is a FakeAccessory.
        auto* label = new QLabel(QString::fromStdString(static_cast<FakeAccessory&>(*accessory).text), parent);
        label->setMinimumHeight(40);
        return label;
    });
    auto source = std::make_shared<FakeUploadDataSource>();
    source->accessory = std::make_shared<FakeAccessory>();
    // Five sections, "COMPLETED" empty: the error section is the last one shown.
    source->addSection("UPLOADING", 6);
    source->addSection("DUPLICATE", 0);
    source->addSection("CANCELLED", 0);
    source->addSection("ERROR", 13);
    source->addSection("COMPLETED", 0);
    show(source);
    // The factory runs once for the source's accessory.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], source->accessory);
    ASSERT_TRUE(pane->accessoryView());
    EXPECT_TRUE(pane->accessoryView()->isVisible());
    const QRect bar = pane->accessoryHolder()->geometry();
    // The status bar sits at the bottom edge of the pane.
    EXPECT_EQ(bar.bottom(), pane->rect().bottom());
    EXPECT_GE(bar.height(), 40);

    // Scrolled to the end, the last tile sits above the status bar.
    grid().verticalScrollBar()->setValue(grid().verticalScrollBar()->maximum());
    settle();
    // Item 12 is the last of the ERROR section's 13 tiles. The ERROR section is section 3, the
    // last one shown.
    const QRect lastTile = grid().tileViewportRect({3, 12});
    // The bar's rectangle mapped into viewport coordinates, to compare with the tile's rectangle.
    const QRect barInViewport(grid().viewport()->mapFrom(pane.get(), bar.topLeft()), bar.size());
    EXPECT_LE(lastTile.bottom(), barInViewport.top());

    // A source without a status bar leaves the previous one; none removes it.
    auto plain = std::make_shared<FakeUploadDataSource>();
    plain->addSection("PHOTOS", 1);
    // The plain source has no accessory.
    pane->setDataSource(plain);
    EXPECT_TRUE(pane->accessoryView());
    // A null source removes the accessory view and hides its holder.
    pane->setDataSource(nullptr);
    settle();
    EXPECT_FALSE(pane->accessoryView());
    EXPECT_FALSE(pane->accessoryHolder()->isVisible());
}

TEST_F(UploadPaneTest, SignOutClearsTheSourceOnTheNextMainQueueTurn) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 3);
    show(source);
    pane->setAcceptsFileDrops(true);
    // The logged-out notification is posted with no sender and no data.
    NotificationCenter::defaultCenter().post(kUserLoggedOutNotification, nullptr, {});
    EXPECT_EQ(pane->dataSource(), source);  // not at once
    // The pane clears its source on this turn of the main queue.
    mainQueue().runPending();
    EXPECT_EQ(pane->dataSource(), nullptr);
    EXPECT_EQ(pane->emptyView()->state().kind, EmptyKind::noSelection);
    // Clearing the source also stops the grid from accepting file drops.
    EXPECT_FALSE(grid().acceptsFileDrops());
    // The source can no longer reach the pane.
    EXPECT_TRUE(grid().visibleTiles().empty());
}

TEST_F(UploadPaneTest, ASourceOutlivingThePaneReachesNoOne) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("UPLOADING", 3);
    show(source);
    // Showing a source makes the pane its delegate.
    ASSERT_TRUE(source->delegate());
    pane.reset();
    // Destroying the pane detaches it, so a source that outlives it holds no delegate.
    EXPECT_FALSE(source->delegate());
}

class UploadPaneDropTest : public UploadPaneTest {
protected:
    void SetUp() override {
        UploadPaneTest::SetUp();
        // Two files and one folder, so the tests can check that folders are filtered out of a
        // drop.
        std::ofstream(folder.path() / "a.jpg") << "x";
        std::ofstream(folder.path() / "b.jpg") << "y";
        std::filesystem::create_directory(folder.path() / "album");
        auto source = std::make_shared<FakeUploadDataSource>();
        source->addSection("UPLOADING", 2);
        show(source);
        pane->setFilesDropped([this](std::vector<std::filesystem::path> files) { dropped.push_back(std::move(files)); });
    }
    // Mime data is kept alive in `owned` until the fixture ends, beyond the events that point to
    // it.
    QMimeData* mime(const std::vector<std::string>& names) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const auto& name : names) urls.push_back(QUrl::fromLocalFile(QString::fromStdString((folder.path() / name).string())));
        data->setUrls(urls);
        owned.emplace_back(data);
        return data;
    }
    // Enters, waits for the items to be read, moves; answers the move's acceptance.
    bool dragOver(QMimeData* data) {
        const QPoint point = grid().viewport()->rect().center();
        QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grid().viewport(), &enter);
        // A rejected enter returns at once, without waiting for items that will never be read.
        if (!enter.isAccepted()) return false;
        // The dragged items are read asynchronously, and the move is only judged after they have
        // been read.
        EXPECT_TRUE(mainQueue().runUntil([this] { return grid().dragItemsRead(); }));
        QDragMoveEvent move(point, Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grid().viewport(), &move);
        // Accepted only if the move offers the copy action.
        return move.isAccepted() && move.dropAction() == Qt::CopyAction;
    }
    void drop(QMimeData* data) {
        QDropEvent event(grid().viewport()->rect().center(), Qt::CopyAction, data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grid().viewport(), &event);
        // Waits up to 500 ms, so a drop that hands nothing over ends the wait rather than hanging.
        mainQueue().runUntil([this] { return !dropped.empty(); }, std::chrono::milliseconds(500));
    }

    TempDir folder;
    std::vector<std::vector<std::filesystem::path>> dropped;
    std::vector<std::unique_ptr<QMimeData>> owned;
};

TEST_F(UploadPaneDropTest, FilesDroppedOnAGalleryPaneAreHandedOverWithoutTheFolders) {
    pane->setAcceptsFileDrops(true);
    // The folder in the middle is dropped, and the two files keep their order.
    auto* data = mime({"a.jpg", "album", "b.jpg"});
    ASSERT_TRUE(dragOver(data));
    EXPECT_TRUE(grid().isReceivingDrag());
    drop(data);
    // Dropping ends the receiving state.
    EXPECT_FALSE(grid().isReceivingDrag());
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], (std::vector<std::filesystem::path>{folder.path() / "a.jpg", folder.path() / "b.jpg"}));
}

TEST_F(UploadPaneDropTest, OnlyFoldersOfferNoCopy) {
    pane->setAcceptsFileDrops(true);
    auto* data = mime({"album"});
    EXPECT_FALSE(dragOver(data));
    EXPECT_FALSE(grid().isReceivingDrag());
    // The drop is sent even though the move was refused, and it must hand nothing over.
    drop(data);
    EXPECT_TRUE(dropped.empty());
}

TEST_F(UploadPaneDropTest, AWatchedFolderPaneOffersNothing) {
    // With drops turned off, even a plain file is refused.
    pane->setAcceptsFileDrops(false);
    auto* data = mime({"a.jpg"});
    EXPECT_FALSE(dragOver(data));
    EXPECT_FALSE(grid().isReceivingDrag());
    drop(data);
    EXPECT_TRUE(dropped.empty());
}

TEST_F(UploadPaneDropTest, TheOutlineShowsWhileFilesAreOverAndGoesWhenTheyLeave) {
    pane->setAcceptsFileDrops(true);
    ASSERT_TRUE(dragOver(mime({"a.jpg"})));
    // Paints, so the outline can be seen in a grab of the viewport.
    settle();
    // The dashed outline runs 4 points inside the edge.
    const QColor highlight = grid().palette().color(QPalette::Highlight);
    const int x = grid().viewport()->width() / 2;
    bool outlined = false;
    // A dashed line leaves gaps, so 14 columns are scanned on rows 4 and 5 until a pixel in the
    // highlight colour is found.
    for (int dx = 0; dx < 14 && !outlined; ++dx) outlined = colourAt({x + dx, 4}) == highlight || colourAt({x + dx, 5}) == highlight;
    EXPECT_TRUE(outlined);
    // Leaving without a drop also ends the receiving state.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(grid().viewport(), &leave);
    EXPECT_FALSE(grid().isReceivingDrag());
}

}  // namespace
}  // namespace tolvane::test
