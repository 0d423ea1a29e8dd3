/*
 * Upload notifications posted on another thread must not touch the source list model until the
 * main queue runs. Then the cleared gallery H, its parent folder A and a single reset for the
 * pause all arrive.
 */
#include <thread>

#include <QSignalSpy>

#include "source_list_fixture.h"
#include "uploads/upload_notifications.h"

namespace tolvane::test {
namespace {

using shell::SourceListModel;

using SourceListModelConcurrencyTest = SourceListFixture;

TEST_F(SourceListModelConcurrencyTest, NotificationsFromAnotherThreadReachTheModelOnTheMainQueue) {
    seedAccountTree();
    SourceListModel model(services());
    loaded(model);
    ChangeRecorder changed(model);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    std::thread([&] {
        NotificationCenter::defaultCenter().post(
            UploadNotification::uploadsCleared, nullptr,
            UserInfo{{UploadNotificationKey::albums, std::vector<std::shared_ptr<UploadAlbumEntity>>{galleryH}}});
        NotificationCenter::defaultCenter().post(UploadNotification::uploadingPaused);
    }).join();
    EXPECT_EQ(changed.items.size() + static_cast<std::size_t>(reset.count()), 0u);
    mainQueue().runPending();
    // H's row is followed by folder A's, which is H's parent in the seeded tree.
    EXPECT_EQ(changed.items, (std::vector<SourceItem>{GalleryItem{galleryH->objectID()}, FolderItem{folderA->objectID()}}));
    EXPECT_EQ(reset.count(), 1) << "a pause without galleries redraws every row";
}

}  // namespace
}  // namespace tolvane::test
