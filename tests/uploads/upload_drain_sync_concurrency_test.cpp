// While the queue drains, the main thread never waits for the disk: the
// saves of starts and ends commit without a sync, and the store's own
// thread syncs them. Where each sync runs is seen through a file-system
// layer of SQLite's, made before the fixture opens the store and dropped
// after every store of the suite is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/sqlite_disk_layer.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane {
namespace {

using test::SqliteDiskLayer;

class UploadDrainSyncTest : public test::UploadManagerTest {
protected:
    static void SetUpTestSuite() { layer = std::make_unique<SqliteDiskLayer>(); }
    static void TearDownTestSuite() { layer.reset(); }
    static std::unique_ptr<SqliteDiskLayer> layer;
};

std::unique_ptr<SqliteDiskLayer> UploadDrainSyncTest::layer;

TEST_F(UploadDrainSyncTest, TheDrainsSavesMakeNoSyncOnTheMainThreadAndTheStoreSyncsThemElsewhere) {
    makeManager();
    std::vector<std::filesystem::path> files;
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < 36; ++i) {
        files.push_back(writeFile("photo-" + std::to_string(i) + ".jpg", "picture " + std::to_string(i)));
        assets.push_back(asset(files.back()));
    }
    const auto mainThread = std::this_thread::get_id();
    layer->clear();
    const auto outcome = queue(assets);
    ASSERT_TRUE(waitUntilIdle());
    auto& store = *this->store->persistentStore();
    store.makeDurable();

    for (const auto& file : files) EXPECT_EQ(statusOf(file), UploadCode::success) << file;
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted), files.size());
    // Counted over this test's store, which the layer does see.
    const auto events = layer->events();
    const std::string folder = dir.path().string() + "/";
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [&](const SqliteDiskLayer::Event& event) { return event.path.starts_with(folder); }));
    EXPECT_EQ(layer->syncsOn(mainThread, dir.path()), 0u);
    // Not for want of anything to sync: the store's thread synced the log.
    EXPECT_GE(layer->syncsOff(mainThread, SqliteDiskLayer::FileKind::log), 1u);
    EXPECT_GE(store.durability().syncsRun(), 1u);
    (void)outcome;
}

}  // namespace
}  // namespace tolvane
