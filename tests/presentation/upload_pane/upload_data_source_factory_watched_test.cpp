// A watched folder's pane source made for its source-list row, over the real
// automatic-upload manager: its files, their statuses and its status bar.

#include <gtest/gtest.h>

#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/upload_data_source_factory.h"
#include "presentation/upload_pane/watched_folder_status_model.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/auto_upload_manager_fixture.h"

namespace tolvane::test {
namespace {

// Builds on the automatic-upload fixture, which supplies the store, manager, folders, writeFile,
// start and mainQueue used here. The source the factory makes is kept in a fixture field so that
// it lives for the whole test.
class WatchedFolderSourceFactoryTest : public AutoUploadManagerTest {
protected:
    // Releases the pane source first, before the base fixture tears down the manager and folders
    // the source was made over.
    void TearDown() override {
        source.reset();
        AutoUploadManagerTest::TearDown();
    }

    // Fills only the data, auto-upload and folder services, and passes an empty second argument.
    // The cast yields null if the factory makes some other kind of source, which each test asserts
    // against.
    std::shared_ptr<FolderContentDataSource> folderSource(const std::shared_ptr<AutoUploadFolder>& folder) {
        ApplicationServices services;
        services.dataManager = store;
        services.autoUploadManager = manager;
        services.folderManager = folders;
        source = makeUploadDataSource(services, {}, WatchedFolderItem{folder});
        return std::dynamic_pointer_cast<FolderContentDataSource>(source);
    }

    std::shared_ptr<UploadDataSource> source;
};

TEST_F(WatchedFolderSourceFactoryTest, AWatchedFolderListsItsFilesWithTheManagersStatusesAndBar) {
    writeFile("beach.jpg", "a photo");
    start(false);
    ASSERT_EQ(folders->folders().size(), 1u);
    auto folder = folders->folders().front();
    auto content = folderSource(folder);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->folder(), folder);

    // The listing count is read before the reload, so the wait below ends only on a listing
    // applied after this reload and not on an earlier one.
    const auto applied = content->appliedListings();
    content->reloadUploads();
    ASSERT_TRUE(mainQueue().runUntil([&] { return content->appliedListings() > applied; }));
    ASSERT_EQ(content->numberOfSections(), 1);
    ASSERT_EQ(content->numberOfItems(0), 1);
    EXPECT_EQ(content->file({0, 0})->url().filename(), "beach.jpg");
    EXPECT_EQ(content->uploadStatus({0, 0}).kind, manager->uploadStatus(content->file({0, 0})).kind)
        << "a file's status is the manager's";

    EXPECT_NE(std::dynamic_pointer_cast<WatchedFolderStatusModel>(content->makeAccessory()), nullptr)
        << "a watched folder's status bar is the watched-folder status model";
}

TEST_F(WatchedFolderSourceFactoryTest, ADetachedFolderHasAnErrorAndNoStatusBar) {
    start(false);
    auto folder = folders->folders().front();
    // As the mount watch marks a folder whose volume went away.
    folder->setError(FolderError::notAttached());
    // The error is set before the source is made. The test then expects the source to report an
    // error and to offer no status-bar accessory.
    auto content = folderSource(folder);
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->error().has_value());
    EXPECT_EQ(content->makeAccessory(), nullptr);
}

}  // namespace
}  // namespace tolvane::test
