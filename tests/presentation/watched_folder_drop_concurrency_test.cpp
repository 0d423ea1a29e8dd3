// End to end: a folder dropped on the watched-folders section becomes a
// watched folder (the list is told with the folder, so its row appears and
// is selected) and its files reach the stand-in's upload host.

#include <gtest/gtest.h>

#include "presentation/source_actions/drop_validation.h"
#include "presentation/source_actions/upload_roads.h"
#include "presentation/source_actions_test_support.h"
#include "autoupload/auto_upload_manager_fixture.h"

namespace tolvane {
namespace {

class WatchedFolderDropTest : public test::AutoUploadManagerTest {};

TEST_F(WatchedFolderDropTest, ADroppedFolderIsWatchedAndItsFilesUpload) {
    writeFile("a.jpg", "first image");
    writeFile("Sub/b.jpg", "second image");
    manager = AutoUploadManager::create(
        {nullptr, analytics, std::make_shared<TNSDKSessionManager>(standin.sessionConfiguration(), true)}, container);
    manager->setPause(std::nullopt);

    auto windowHost = std::make_shared<test::RecordingHost>();
    UploadRoads::Services services;
    services.folderManager = folders;
    services.uploadingPaused = [] { return false; };
    auto roads = UploadRoads::create(services, windowHost);
    std::vector<AutoUploadFolderRef> added;
    ScopedObserver observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                FolderManagerNotification::folderAdded, [&](const Notification& note) {
                                    if (auto folder = note.value<AutoUploadFolderRef>("folder")) added.push_back(*folder);
                                }));

    const auto items = readDraggedItems({watched.string()});
    const auto action = planDrop(SourceItem{TopLevelItem::autoUpload}, items, {}, std::nullopt);
    ASSERT_EQ(action.kind, DropAction::Kind::addWatchedFolders);
    roads->performDrop(action);

    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->url(), watched);
    EXPECT_TRUE(windowHost->alerts.empty());
    ASSERT_TRUE(mainQueue().runUntil([&] { return receivedCount("a.jpg") == 1 && receivedCount("b.jpg") == 1; },
                                     std::chrono::seconds(60)));
}

}  // namespace
}  // namespace tolvane
