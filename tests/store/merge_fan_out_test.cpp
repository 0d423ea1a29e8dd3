// Which contexts a save wakes: the upload queue saves a few rows every few
// milliseconds, and each context of the stack that merged every one of
// those saves cost a wake-up of its thread per file. A context that never
// held an object of the entities a save names has nothing to merge; one
// that did still gets every notice, and its objects take the saved values.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store_test_support.h"

namespace tolvane {
namespace {

using test::StoreTest;

class MergeFanOutTest : public StoreTest, public ::testing::WithParamInterface<std::size_t> {};

constexpr int kSaves = 10;
// Status codes as the upload queue writes them (the store does not read them).
constexpr std::int16_t kPreparing = 11;
constexpr std::int16_t kUploading = 1;
constexpr std::int16_t kSent = 4;

TEST_P(MergeFanOutTest, OnlyContextsThatHeldTheSavedEntityMergeTheQueuesSaves) {
    const std::size_t rowCount = GetParam();
    auto main = manager().mainContext();
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < rowCount; ++i) files.emplace_back("/photos/" + std::to_string(i) + ".jpg");
    auto rows = UploadEntity::findOrCreateAll(files, "/api/v2/album/a", *main);
    ASSERT_EQ(rows.size(), rowCount);
    main->saveWithoutSync();
    const auto watchedID = rows.front()->objectID();

    // One context holds only folders, one only looked up a user that does not
    // exist (it may still fetch users later), one holds an upload row.
    auto folders = manager().newPrivateContext("folders");
    folders->performAndWait([&] {
        folders->insertNew<Folder>()->setUri("/f");
        folders->save();
    });
    auto users = manager().newPrivateContext("users");
    users->performAndWait([&] { EXPECT_FALSE(UserEntity::current(*users)); });
    auto uploads = manager().newPrivateContext("uploads");
    std::shared_ptr<UploadEntity> watched;
    uploads->performAndWait([&] { watched = uploads->existing<UploadEntity>(watchedID); });
    ASSERT_TRUE(watched);
    settle(*folders);
    settle(*users);
    settle(*uploads);
    const auto foldersBefore = folders->noticesMerged();
    const auto usersBefore = users->noticesMerged();
    const auto uploadsBefore = uploads->noticesMerged();

    // The queue's pattern: a few rows change state per save, whatever the
    // length of the queue.
    for (int save = 0; save < kSaves; ++save) {
        rows[save % rows.size()]->setRawStatus(save % 2 == 0 ? kPreparing : kUploading);
        rows[(save + 1) % rows.size()]->setRawStatus(kSent);
        main->saveWithoutSync();
    }
    settle(*folders);
    settle(*users);
    settle(*uploads);

    EXPECT_EQ(folders->noticesMerged() - foldersBefore, 0u);
    EXPECT_EQ(users->noticesMerged() - usersBefore, 0u);
    EXPECT_EQ(uploads->noticesMerged() - uploadsBefore, static_cast<std::uint64_t>(kSaves));
    uploads->performAndWait([&] { EXPECT_EQ(watched->rawStatus(), rows.front()->rawStatus()); });
}

INSTANTIATE_TEST_SUITE_P(QueueLengths, MergeFanOutTest, ::testing::Values(std::size_t{10}, std::size_t{10000}));

class MergeReachTest : public StoreTest {};

TEST_F(MergeReachTest, AContextThatStartsHoldingAnEntityGetsTheSavesAfterIt) {
    auto main = manager().mainContext();
    auto row = UploadEntity::findOrCreateAll({"/photos/a.jpg"}, "/api/v2/album/a", *main).front();
    main->saveWithoutSync();
    auto late = manager().newPrivateContext("late");
    // Saves before it held anything pass it by.
    row->setRawStatus(kPreparing);
    main->saveWithoutSync();
    settle(*late);
    EXPECT_EQ(late->noticesMerged(), 0u);

    std::shared_ptr<UploadEntity> held;
    late->performAndWait([&] { held = late->existing<UploadEntity>(row->objectID()); });
    ASSERT_TRUE(held);
    late->performAndWait([&] { EXPECT_EQ(held->rawStatus(), kPreparing); });
    row->setRawStatus(kSent);
    main->saveWithoutSync();
    settle(*late);
    EXPECT_EQ(late->noticesMerged(), 1u);
    late->performAndWait([&] { EXPECT_EQ(held->rawStatus(), kSent); });
}

TEST_F(MergeReachTest, AContextWithAnUnsavedRowPointingAtADeletedOneFollowsTheDeleteRule) {
    // The row's album is deleted elsewhere; the context holding the unsaved
    // row learns of it although it never fetched an album itself.
    auto main = manager().mainContext();
    auto row = UploadEntity::findOrCreateAll({"/photos/a.jpg"}, "/api/v2/album/a", *main).front();
    main->saveWithoutSync();
    const auto rowID = row->objectID();
    auto album = row->album();
    ASSERT_TRUE(album);
    const auto albumID = album->objectID();

    auto editor = manager().newPrivateContext("editor");
    std::shared_ptr<UploadEntity> edited;
    editor->performAndWait([&] {
        edited = editor->existing<UploadEntity>(rowID);
        ASSERT_TRUE(edited);
        edited->setDestinationFileName("b.jpg");  // unsaved here
    });
    main->deleteObject(main->existingObject(albumID));
    main->saveWithoutSync();
    settle(*editor);
    EXPECT_GE(editor->noticesMerged(), 1u);
    editor->performAndWait([&] {
        // The album's delete rule reached the unsaved row (cascade or nullify).
        EXPECT_TRUE(edited->isDeleted() || !edited->album());
    });
}

}  // namespace
}  // namespace tolvane
