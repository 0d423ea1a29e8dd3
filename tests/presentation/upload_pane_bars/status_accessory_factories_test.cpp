// The watched folder's status bar made over the real automatic-upload
// manager: a healthy watched folder gets one with the manager's state; a
// folder whose volume is gone, or one the manager does not track, gets none,
// so the pane shows the folder's error state without a bar.

#include "presentation/upload_pane/status_accessory_factories.h"

#include <gtest/gtest.h>

#include <fstream>

#include "presentation/upload_pane/watched_folder_status_model.h"
#include "autoupload/auto_upload_manager_fixture.h"

namespace tolvane {
namespace {

class StatusAccessoryFactoriesTest : public test::AutoUploadManagerTest {};

TEST_F(StatusAccessoryFactoriesTest, AWatchedFolderHasABarUnlessItIsUnmounted) {
    writeFile("a.jpg", "first image");
    start(/*unpause=*/false);
    const AutoUploadFolderRef folder = folders->folders().front();

    auto bar = std::dynamic_pointer_cast<WatchedFolderStatusModel>(makeWatchedFolderStatusAccessory(manager, folder));
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->workState().kind, AutoUploadWorkState::Kind::paused) << "the manager starts paused";

    folder->setError(FolderError::notAttached());
    EXPECT_EQ(makeWatchedFolderStatusAccessory(manager, folder), nullptr);
}

TEST_F(StatusAccessoryFactoriesTest, AFolderTheManagerDoesNotTrackHasNoBar) {
    start();  // running: while paused every folder answers the pause
    const auto stranger = AutoUploadFolder::make(dir.path() / "Elsewhere");
    EXPECT_EQ(makeWatchedFolderStatusAccessory(manager, stranger), nullptr);
    EXPECT_EQ(makeWatchedFolderStatusAccessory(std::weak_ptr<AutoUploadManager>(), folders->folders().front()), nullptr);
}

TEST_F(StatusAccessoryFactoriesTest, TheBarSaysAFileIsNotSentAsSoonAsItsRefusalIsRecorded) {
    writeFile("a.jpg", "first image");
    writeFile("b.jpg", "second image");
    // A key under a picture's name: refused for its content.
    std::ofstream(watched / "c.jpg", std::ios::binary) << "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    start();
    const AutoUploadFolderRef folder = folders->folders().front();
    auto bar = std::dynamic_pointer_cast<WatchedFolderStatusModel>(makeWatchedFolderStatusAccessory(manager, folder));
    ASSERT_TRUE(bar);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(recordOf(watched / "c.jpg")->errorCount(), AutoUploadManager::maxRetries);
    // Nothing lists the folder again: the refusal's own news must say it.
    EXPECT_TRUE(mainQueue().runUntil([&] { return bar->progressText() == "2 of 3 files uploaded, 1 not sent"; },
                                     std::chrono::seconds(10)))
        << bar->progressText().value_or("(none)");
    // Finished, but not up to date: one file is not at the service, and
    // the bar says why.
    EXPECT_EQ(bar->stateText(),
              "1 file could not be sent. Not sent: the file's content is not a picture or video (a text, an archive "
              "or a key under a photo's name, for example).");
}

}  // namespace
}  // namespace tolvane
