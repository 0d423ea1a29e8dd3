// The window's upload pane: the chosen gallery's or watched folder's source
// from the factories the window is given, files dropped on a gallery's pane
// queued for that gallery, nothing offered on a watched folder's, and the
// pane let go at sign-out.

#include <fstream>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include "presentation/source_actions/signed_in_upload_account.h"
#include "autoupload/auto_upload_folder.h"
#include "main_window_fixture.h"
#include "shell/empty_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "store/entities/upload_album_entity.h"
#include "upload_pane/fake_upload_data_source.h"
#include "uploads/upload_manager.h"

namespace tolvane::test {
namespace {

// Signs in to an account that holds one gallery inside a folder, then hands the window fake pane
// factories that record what they were asked for.
class MainWindowUploadPaneTest : public MainWindowTest {
protected:
    void signInWithRome() {
        const auto root = addAccount("jo@example.com", standin::AccountUser{});
        const auto trips = accountArea->addNode(root, "Trips", "Folder");
        accountArea->addNode(trips, "Rome", "Album");
        openWindow();
        signInThroughTheSheet("jo@example.com");
        ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && siteRows() == 1; }));
        auto* model = window->sourceList()->sourceModel();
        const auto tripsRow = model->index(0, 0, model->indexForItem(TopLevelItem::manualUpload));
        window->sourceList()->expand(tripsRow);
        // The Rome row is the first child of Trips once Trips is expanded; its item is kept for
        // selecting and for finding the stored gallery.
        rome = std::get<GalleryItem>(*model->itemForIndex(model->index(0, 0, tripsRow)));
        ASSERT_TRUE(pumpUntil([&] {
            // The pane needs the drops' account loaded with a username, so setup waits for it
            // before going on.
            return window->uploadAccount()->username().has_value() && !window->uploadAccount()->isLoading();
        }));
        services.uploadManager->setPause(UploadPause::userRequested());
        shell::UploadPaneFactories factories;
        // Each gallery request is recorded along with its thumbnail provider and answers with a
        // fake source of three tiles under "UPLOADING"; the tests count those three tiles.
        factories.gallery = [this](const GalleryItem& item, std::shared_ptr<ThumbnailProvider> provider) {
            galleriesAsked.push_back(item);
            providers.push_back(provider);
            auto source = std::make_shared<FakeUploadDataSource>();
            source->addSection("UPLOADING", 3);
            return source;
        };
        // A watched folder's source is private and has two tiles under "CAMERA", which tells its
        // pane apart from a gallery's.
        factories.watchedFolder = [this](const WatchedFolderItem& item, std::shared_ptr<ThumbnailProvider> provider) {
            foldersAsked.push_back(item);
            providers.push_back(provider);
            auto source = std::make_shared<FakeUploadDataSource>();
            source->privacy = NodePrivacyLevel::private_;
            source->addSection("CAMERA", 2);
            return source;
        };
        window->setUploadPaneFactories(std::move(factories));
        pump();
    }
    // Zero while the gallery has no stored entity yet, so a count can be taken before anything was
    // dropped.
    std::size_t romeUploads() {
        auto gallery = services.dataManager->mainContext()->existing<UploadAlbumEntity>(rome.gallery);
        return gallery ? gallery->uploads().size() : 0;
    }
    // Drags `paths` over the pane's grid and drops them there; answers
    // whether a copy was offered.
    bool dragAndDrop(const std::vector<std::filesystem::path>& paths) {
        // Builds file URLs for the paths, then sends enter, move and drop events to the grid's
        // viewport at its centre, as a drag would.
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        data.setUrls(urls);
        auto* grid = window->uploadPane()->grid();
        const QPoint at = grid->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &enter);
        bool offered = false;
        if (enter.isAccepted()) {
            // The grid reads the dragged items after the enter event; the move is sent only once
            // they are read, so its answer reflects the files.
            EXPECT_TRUE(pumpUntil([&] { return grid->dragItemsRead(); }));
            QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(grid->viewport(), &move);
            // A copy counts as offered only if the move was accepted with the copy action. A
            // refused enter leaves it false.
            offered = move.isAccepted() && move.dropAction() == Qt::CopyAction;
        }
        // The drop is sent even when nothing was offered, so a pane that refused the drag is also
        // shown the drop.
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &drop);
        return offered;
    }

    GalleryItem rome{};
    std::vector<GalleryItem> galleriesAsked;
    std::vector<WatchedFolderItem> foldersAsked;
    // Every provider handed to either factory, in call order, so a test can check that the same
    // one was reused.
    std::vector<std::shared_ptr<ThumbnailProvider>> providers;
};

TEST_F(MainWindowUploadPaneTest, AGallerysPaneShowsItsSourceAndQueuesFilesDroppedOnIt) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    window->sourceListDidSelect(rome, TopLevelItem::manualUpload);
    pump();
    ASSERT_EQ(galleriesAsked.size(), 1u);
    EXPECT_EQ(galleriesAsked[0], rome);
    ASSERT_TRUE(providers[0]);
    auto* pane = window->uploadPane();
    ASSERT_TRUE(pane->dataSource());
    EXPECT_EQ(pane->grid()->visibleTiles().size(), 3u);
    EXPECT_FALSE(pane->emptyView()->isVisible());
    EXPECT_TRUE(pane->grid()->acceptsFileDrops());

    const auto photo = dir.path() / "beach.jpg";
    std::ofstream(photo, std::ios::binary) << "image";
    std::filesystem::create_directories(dir.path() / "Holiday");
    // A folder alone gets no copy offered, and nothing is queued for the gallery.
    EXPECT_FALSE(dragAndDrop({dir.path() / "Holiday"})) << "only folders: no copy";
    pump();
    EXPECT_EQ(romeUploads(), 0u);
    EXPECT_TRUE(dragAndDrop({photo}));
    // The photo is queued for Rome, which shows up as one upload on its stored gallery.
    ASSERT_TRUE(pumpUntil([&] { return romeUploads() == 1; }));
}

TEST_F(MainWindowUploadPaneTest, AWatchedFoldersPaneOffersNoDrop) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    const auto camera = dir.path() / "Camera";
    std::filesystem::create_directories(camera);
    services.folderManager->add(AutoUploadFolder::make(camera));
    pump();
    const WatchedFolderItem item{services.folderManager->folders().front()};
    window->sourceListDidSelect(item, TopLevelItem::autoUpload);
    pump();
    // (The list may have chosen the new row itself already.)
    ASSERT_FALSE(foldersAsked.empty());
    EXPECT_EQ(foldersAsked.back(), item);
    EXPECT_EQ(window->uploadPane()->grid()->visibleTiles().size(), 2u);
    EXPECT_FALSE(window->uploadPane()->grid()->acceptsFileDrops());
    const auto photo = dir.path() / "beach.jpg";
    std::ofstream(photo, std::ios::binary) << "image";
    EXPECT_FALSE(dragAndDrop({photo}));
    pump();
    EXPECT_EQ(romeUploads(), 0u);
    // Back to a gallery, which again takes files; one provider serves both.
    window->sourceListDidSelect(rome, TopLevelItem::manualUpload);
    EXPECT_TRUE(window->uploadPane()->grid()->acceptsFileDrops());
    ASSERT_GE(providers.size(), 2u);
    // The folder's pane and the gallery's pane were given the same thumbnail provider.
    EXPECT_EQ(providers.front(), providers.back());
}

TEST_F(MainWindowUploadPaneTest, SignOutClearsThePane) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    window->sourceListDidSelect(rome, TopLevelItem::manualUpload);
    pump();
    ASSERT_TRUE(window->uploadPane()->dataSource());
    services.userManager->logout();
    pump();
    // At sign-out the pane lets go of its source and stops taking drops, and the empty view shows
    // again.
    EXPECT_FALSE(window->uploadPane()->dataSource());
    EXPECT_FALSE(window->uploadPane()->grid()->acceptsFileDrops());
    EXPECT_TRUE(window->emptyView()->isVisible());
}

TEST_F(MainWindowUploadPaneTest, WithoutFactoriesTheEmptyViewSpeaksForTheGallery) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    // With empty factories no source is built, yet the empty view still names the gallery and the
    // content pane still takes drops.
    window->setUploadPaneFactories({});
    window->sourceListDidSelect(rome, TopLevelItem::manualUpload);
    pump();
    EXPECT_FALSE(window->uploadPane()->dataSource());
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::emptyUploadQueue);
    EXPECT_EQ(window->emptyView()->state().galleryName, "Rome");
    EXPECT_TRUE(window->contentPaneAcceptsDrops());
}

}  // namespace
}  // namespace tolvane::test
