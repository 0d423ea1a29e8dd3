// A watched folder's listing runs off the main thread and reaches the pane
// only through the main queue; a listing overtaken by a newer one is
// dropped.

#include <gtest/gtest.h>

#include <thread>

#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/recording_pane.h"
#include "autoupload/auto_upload_folder.h"
#include "platform/main_queue.h"

namespace tolvane::test {
namespace {

using Done = std::function<void(std::vector<FileMediaAssetRef>)>;

// Fixture where listing never touches the disk. The test thread is made the main queue, and each
// listing's completion is kept in pending, in the order reloadUploads asked, for the test to call.
class FolderContentListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test thread becomes the main queue, so runPending and runUntil here run the source's
        // queued work. Leftover work from earlier is cleared first.
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
        folder = AutoUploadFolder::make("/media/Photos");
        FolderContentDataSourceServices services;
        // The listing stays with the test, which finishes it on a thread of
        // its own, as the folder's background listing does.
        services.listFolder = [this](const std::shared_ptr<AutoUploadFolder>&, Done done) {
            // Index 0 is the first reloadUploads, index 1 the second, and so on.
            pending.push_back(std::move(done));
        };
        source = FolderContentDataSource::create(folder, std::move(services));
        source->setDelegate(pane);
    }
    // The source goes first, so draining the queue afterwards cannot reach it.
    void TearDown() override {
        source.reset();
        mainQueue().runPending();
    }

    static std::vector<FileMediaAssetRef> files(const std::vector<std::string>& relative) {
        std::vector<FileMediaAssetRef> made;
        for (const auto& path : relative) {
            // Paths are made by hand under the folder's root, and every file is typed as an image.
            made.push_back(std::make_shared<FileMediaAsset>("/media/Photos/" + path, FileType::image));
        }
        return made;
    }

    void finishOnAnotherThread(std::size_t listing, std::vector<FileMediaAssetRef> listed) {
        // The completion is copied out of pending and called on a new thread, and the test waits
        // for that thread to finish. Any effect after that must come from the main queue.
        std::thread([done = pending.at(listing), listed = std::move(listed)] { done(listed); }).join();
    }

    std::shared_ptr<AutoUploadFolder> folder;
    std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
    std::shared_ptr<FolderContentDataSource> source;
    std::vector<Done> pending;
};

TEST_F(FolderContentListingTest, TheListingArrivesThroughTheMainQueue) {
    source->reloadUploads();
    ASSERT_EQ(pending.size(), 1u) << "reloadUploads returns before the folder is listed";
    EXPECT_EQ(source->numberOfSections(), 0);

    finishOnAnotherThread(0, files({"a.jpg", "b/c.jpg"}));
    // The completion has returned on its thread, yet nothing is shown until the main queue runs.
    EXPECT_EQ(source->numberOfSections(), 0) << "nothing changes before the main queue runs";
    EXPECT_EQ(pane->reloads, 0);
    ASSERT_TRUE(mainQueue().runUntil([&] { return pane->reloads == 1; }));
    EXPECT_EQ(source->numberOfSections(), 2);
    // a.jpg fills the root section 0, and "b/c.jpg" gives section 1 the label "PHOTOS/B".
    EXPECT_EQ(source->sectionHeader(1).label, "PHOTOS/B");
}

TEST_F(FolderContentListingTest, AnOvertakenListingIsDropped) {
    source->reloadUploads();
    source->reloadUploads();
    // The newer listing (index 1) finishes first. The older one finishes afterwards and must not
    // replace it.
    finishOnAnotherThread(1, files({"new.jpg"}));
    finishOnAnotherThread(0, files({"old/one.jpg", "old/two.jpg"}));
    mainQueue().runPending();
    // Two listings finished but only one was applied: the stale one was dropped.
    EXPECT_EQ(source->appliedListings(), 1u);
    ASSERT_EQ(source->numberOfSections(), 1);
    EXPECT_EQ(source->file({0, 0})->url().filename(), "new.jpg");
}

TEST_F(FolderContentListingTest, AListingThatOutlivesItsSourceIsDropped) {
    source->reloadUploads();
    // The source is gone before its listing finishes. The queued result then reaches no pane.
    source.reset();
    finishOnAnotherThread(0, files({"a.jpg"}));
    mainQueue().runPending();
    EXPECT_EQ(pane->reloads, 0);
}

}  // namespace
}  // namespace tolvane::test
