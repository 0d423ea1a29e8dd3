// The upload pane's source for a chosen source-list row, over the real store
// and upload manager, and the duplicate section's menu that comes with a
// gallery's source.

#include "presentation/upload_pane/upload_data_source_factory.h"

#include <gtest/gtest.h>

#include "presentation/upload_pane/duplicate_menu.h"
#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/gallery_status_model.h"
#include "presentation/upload_pane/recording_pane.h"
#include "presentation/upload_pane/upload_album_data_source.h"
#include "autoupload/auto_upload_folder.h"
#include "store/entities/folder.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

// Still being checked: neither resolved nor cleared by the duplicate menu.
constexpr std::int16_t kDuplicatePending = 8;

// Builds pane sources through the factory over the base fixture's real store, upload manager and
// limits. The hooks only record what a pane would show: each duplicate menu shown and each gallery
// the user asked to add files to. Tests then act on those records in place of a user.
class UploadDataSourceFactoryTest : public UploadManagerTest {
protected:
    void SetUp() override {
        // The base SetUp must run first, because the store, manager and limits read below are made
        // there.
        UploadManagerTest::SetUp();
        makeManager(false);
        services.dataManager = store;
        services.uploadManager = manager;
        services.uploadLimitsManager = limits;
        hooks.thumbnails = thumbnails;
        // Every showing is kept in order, so shownMenus.back() is always the menu from the latest
        // header press.
        hooks.showDuplicateMenu = [this](std::vector<PaneMenuEntry> entries) { shownMenus.push_back(std::move(entries)); };
        hooks.addFiles = [this](const std::shared_ptr<UploadAlbumEntity>& chosen) { addFilesAskedFor.push_back(chosen); };
    }
    void TearDown() override {
        // The source goes first, then the services' shared pointers, and only then does the base
        // fixture tear down the store and manager that both of them refer to.
        source.reset();
        services = {};
        UploadManagerTest::TearDown();
    }

    // Finds or creates the gallery's row for a file under dir, then gives it a status code and a
    // start date. It saves so that a later listing reads the row, and returns the main-context
    // entity so a test can read the row's status after a menu acts on it.
    std::shared_ptr<UploadEntity> addRow(const std::string& name, std::int16_t code) {
        auto context = store->mainContext();
        auto added = UploadEntity::findOrCreate(dir / name, kGalleryUri, *context);
        added->setRawStatus(code);
        added->setDateStarted(1);
        context->save();
        return added;
    }

    // The factory returns the general source type. The cast gives null for anything but a gallery
    // source, and only a gallery source gets the pane as delegate and a first listing. The member
    // keeps the source alive for the test.
    std::shared_ptr<UploadAlbumDataSource> gallerySource() {
        source = makeUploadDataSource(services, hooks, GalleryItem{gallery->objectID()});
        auto album = std::dynamic_pointer_cast<UploadAlbumDataSource>(source);
        if (album) {
            album->setDelegate(pane);
            reload(*album);
        }
        return album;
    }

    // Reads the gallery's rows again and waits until they are shown.
    static void reload(UploadAlbumDataSource& album) {
        // The count is taken before reloading, so a listing applied earlier cannot satisfy the
        // wait; only a later one can.
        const auto before = album.appliedListings();
        album.reloadUploads();
        EXPECT_TRUE(mainQueue().runUntil([&] { return album.appliedListings() > before; }));
    }

    // Presses the duplicate header's "Resolve…" and chooses `title`.
    void chooseFromDuplicateMenu(UploadAlbumDataSource& album, const std::string& title) {
        // The duplicate section's header carries the "Resolve…" button. Pressing it should reach
        // showDuplicateMenu, which records the entries.
        auto header = album.sectionHeader(static_cast<int>(UploadSection::duplicate));
        ASSERT_TRUE(header.buttonAction);
        header.buttonAction();
        ASSERT_FALSE(shownMenus.empty());
        for (const auto& entry : shownMenus.back()) {
            if (entry.title == title) {
                ASSERT_TRUE(entry.run);
                entry.run();
                return;
            }
        }
        // Reached only when no entry in the latest menu has that title.
        FAIL() << "no entry " << title;
    }

    ApplicationServices services;
    UploadDataSourceHooks hooks;
    std::shared_ptr<ScriptedThumbnails> thumbnails = std::make_shared<ScriptedThumbnails>();
    std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
    std::shared_ptr<UploadDataSource> source;
    // One entry per header press, each holding the whole menu as it was shown.
    std::vector<std::vector<PaneMenuEntry>> shownMenus;
    std::vector<std::shared_ptr<UploadAlbumEntity>> addFilesAskedFor;
};

TEST_F(UploadDataSourceFactoryTest, AGalleryGetsItsUploadsInFiveSectionsWithItsStatusBar) {
    // One row each for the completed, failed and duplicate sections, so each count read below is 1
    // or 0.
    addRow("done.jpg", UploadCode::success);
    addRow("failed.jpg", UploadCode::error);
    addRow("twice.jpg", UploadCode::duplicate);
    auto album = gallerySource();
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->gallery(), gallery);
    EXPECT_EQ(album->numberOfSections(), 5);
    // Section 4 is the completed section. Its label carries the count of rows grouped there.
    EXPECT_EQ(album->sectionHeader(4).label, "COMPLETED (1)");

    auto bar = std::dynamic_pointer_cast<GalleryStatusModel>(album->makeAccessory());
    ASSERT_NE(bar, nullptr) << "a gallery's status bar is the gallery status model";
    ASSERT_TRUE(bar->actions().sectionCounts);
    const GallerySectionCounts counts = bar->actions().sectionCounts();
    EXPECT_EQ(counts.uploading, 0);
    EXPECT_EQ(counts.duplicate, 1);
    EXPECT_EQ(counts.error, 1);
    EXPECT_EQ(counts.completed, 1);
    ASSERT_TRUE(bar->actions().addFiles);
    // The bar's add-files action passes the gallery the source was made for, not an arbitrary
    // album.
    bar->actions().addFiles();
    ASSERT_EQ(addFilesAskedFor.size(), 1u);
    EXPECT_EQ(addFilesAskedFor[0], gallery);
    // The bar's retry goes to the real manager.
    ASSERT_TRUE(bar->actions().retryFailed);
    bar->actions().retryFailed();
    // Retrying moves the failed row back to queued in the store itself.
    EXPECT_EQ(statusOf(dir / "failed.jpg"), UploadCode::queued);
}

TEST_F(UploadDataSourceFactoryTest, TheStatusBarsCountsFollowTheSourceAndEndWithIt) {
    auto album = gallerySource();
    ASSERT_NE(album, nullptr);
    auto bar = std::dynamic_pointer_cast<GalleryStatusModel>(album->makeAccessory());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->actions().sectionCounts().completed, 0);
    addRow("done.jpg", UploadCode::success);
    // The count rises only after a new listing is applied, not when the row is saved.
    reload(*album);
    EXPECT_EQ(bar->actions().sectionCounts().completed, 1);
    source.reset();
    // Both the fixture's pointer and the local one keep the source alive, so both are dropped
    // before the bar is read again.
    album.reset();
    EXPECT_EQ(bar->actions().sectionCounts().completed, 0) << "a bar outliving its source counts nothing";
}

TEST_F(UploadDataSourceFactoryTest, RowsWithoutContentGiveNoSource) {
    auto context = store->mainContext();
    auto folder = URIEntity::fetchOrCreate<Folder>("/api/v2/folder/user/ana/Trips", true, *context);
    context->save();
    // A folder, the two top-level rows and a watched-folder row with no folder all have no upload
    // listing of their own, so each gives null.
    EXPECT_EQ(makeUploadDataSource(services, hooks, FolderItem{folder->objectID()}), nullptr);
    EXPECT_EQ(makeUploadDataSource(services, hooks, TopLevelItem::manualUpload), nullptr);
    EXPECT_EQ(makeUploadDataSource(services, hooks, TopLevelItem::autoUpload), nullptr);
    EXPECT_EQ(makeUploadDataSource(services, hooks, WatchedFolderItem{nullptr}), nullptr);
    // A folder's id where a gallery's is expected is no gallery either.
    EXPECT_EQ(makeUploadDataSource(services, hooks, GalleryItem{folder->objectID()}), nullptr);
}

TEST_F(UploadDataSourceFactoryTest, ADeletedGalleryGivesNoSource) {
    // The id is taken before deletion. Dropping the fixture's pointer leaves only the id, which
    // must no longer resolve to a gallery.
    const ObjectID id = gallery->objectID();
    auto context = store->mainContext();
    context->deleteObject(gallery);
    context->save();
    gallery.reset();
    EXPECT_EQ(makeUploadDataSource(services, hooks, GalleryItem{id}), nullptr);
}

TEST_F(UploadDataSourceFactoryTest, AWatchedFolderGetsItsFilesSource) {
    auto watched = AutoUploadFolder::make(dir.path());
    // uploadDataSourceMaker returns a callable that takes a row, the form a source list can hold
    // and call later.
    source = uploadDataSourceMaker(services, hooks)(WatchedFolderItem{watched});
    auto folderSource = std::dynamic_pointer_cast<FolderContentDataSource>(source);
    ASSERT_NE(folderSource, nullptr);
    // The source keeps the same watched-folder object it was given, not a copy.
    EXPECT_EQ(folderSource->folder(), watched);
}

TEST_F(UploadDataSourceFactoryTest, TheDuplicateMenuOffersItsThreeEntriesAlwaysEnabled) {
    // Empty actions check the menu's shape alone: three fixed titles, in order, enabled whatever
    // rows exist.
    const auto menu = duplicateMenu({});
    ASSERT_EQ(menu.size(), 3u);
    const std::vector<std::string> titles = {"Upload Anyway", "Replace Existing", "Clear"};
    for (std::size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].title, titles[i]);
        EXPECT_TRUE(menu[i].enabled);
        EXPECT_FALSE(menu[i].isSeparator);
        ASSERT_TRUE(menu[i].run);
        menu[i].run();  // empty actions do nothing
    }
}

TEST_F(UploadDataSourceFactoryTest, AllowingOrReplacingQueuesEveryDuplicateWithItsStrategy) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    const std::vector<std::pair<std::string, Strategy>> cases = {{"Upload Anyway", Strategy::allowDuplicate},
                                                                 {"Replace Existing", Strategy::replaceOriginal}};
    // Both choices run in one test. Each pass builds its own rows and source, and ends by clearing
    // them.
    for (const auto& [title, strategy] : cases) {
        SCOPED_TRACE(title);
        auto first = addRow("one.jpg", UploadCode::duplicate);
        auto second = addRow("two.jpg", UploadCode::duplicate);
        // Code 8 rows are still being checked. They must keep their status and get no strategy.
        auto pending = addRow("checking.jpg", kDuplicatePending);
        auto album = gallerySource();
        ASSERT_NE(album, nullptr);
        chooseFromDuplicateMenu(*album, title);
        for (const auto& row : {first, second}) {
            EXPECT_EQ(row->rawStatus(), UploadCode::queued);
            EXPECT_EQ(row->rawDuplicateStrategy(), static_cast<std::int16_t>(strategy));
        }
        EXPECT_EQ(pending->rawStatus(), kDuplicatePending);
        // Removing all three rows empties the gallery, so the next case starts from the same three
        // fresh rows.
        manager->clearUploads({first, second, pending}, ScreenName::mainMenu);
    }
}

TEST_F(UploadDataSourceFactoryTest, ClearRemovesOnlyTheDuplicateRowsAndSaysWhereTheUserActed) {
    addRow("twice.jpg", UploadCode::duplicate);
    addRow("again.jpg", UploadCode::duplicate);
    addRow("checking.jpg", kDuplicatePending);
    addRow("done.jpg", UploadCode::success);
    addRow("failed.jpg", UploadCode::error);
    auto album = gallerySource();
    ASSERT_NE(album, nullptr);
    // Only the two rows with the duplicate code are grouped there; the pending row is not.
    ASSERT_EQ(album->numberOfItems(static_cast<int>(UploadSection::duplicate)), 2);
    // Events from setting up are dropped, so the one event left must come from Clear.
    analytics->events.clear();

    chooseFromDuplicateMenu(*album, "Clear");

    EXPECT_EQ(row(dir / "twice.jpg"), nullptr);
    EXPECT_EQ(row(dir / "again.jpg"), nullptr);
    EXPECT_EQ(statusOf(dir / "checking.jpg"), kDuplicatePending);
    EXPECT_EQ(statusOf(dir / "done.jpg"), UploadCode::success);
    EXPECT_EQ(statusOf(dir / "failed.jpg"), UploadCode::error);
    ASSERT_EQ(analytics->events.size(), 1u);
    // Clear reports itself as clearing completed uploads, but from the detail view where the menu
    // sits rather than the main menu.
    const AppEvent expected = AppEvents::clearCompletedUploads(ScreenName::detailView);
    EXPECT_EQ(analytics->events[0].action, expected.action);
    EXPECT_EQ(analytics->events[0].screenName, expected.screenName) << "the duplicate menu is acted on in the pane";
}

TEST_F(UploadDataSourceFactoryTest, ClearSkipsARowResolvedSinceTheSectionWasGrouped) {
    auto resolved = addRow("resolved.jpg", UploadCode::duplicate);
    addRow("twice.jpg", UploadCode::duplicate);
    auto album = gallerySource();
    ASSERT_NE(album, nullptr);
    // Resolved behind the source's back: no notification regroups it.
    resolved->setRawStatus(UploadCode::queued);
    store->mainContext()->save();
    // The section's count still includes the row that has been resolved.
    ASSERT_EQ(album->numberOfItems(static_cast<int>(UploadSection::duplicate)), 2);

    chooseFromDuplicateMenu(*album, "Clear");

    EXPECT_EQ(row(dir / "twice.jpg"), nullptr);
    // Clear reads each row's current status rather than the grouping, so the queued row is kept.
    EXPECT_EQ(statusOf(dir / "resolved.jpg"), UploadCode::queued);
}

TEST_F(UploadDataSourceFactoryTest, TheDuplicateMenuDoesNothingOnceItsSourceIsGone) {
    addRow("twice.jpg", UploadCode::duplicate);
    auto album = gallerySource();
    ASSERT_NE(album, nullptr);
    // The menu is shown and captured while the source is still alive.
    auto header = album->sectionHeader(static_cast<int>(UploadSection::duplicate));
    ASSERT_TRUE(header.buttonAction);
    header.buttonAction();
    ASSERT_EQ(shownMenus.size(), 1u);
    source.reset();
    album.reset();
    // Every captured entry runs after both references are dropped. None may touch the store, so
    // the row keeps its duplicate status.
    for (const auto& entry : shownMenus[0]) entry.run();
    EXPECT_EQ(statusOf(dir / "twice.jpg"), UploadCode::duplicate);
}

}  // namespace
}  // namespace tolvane::test
