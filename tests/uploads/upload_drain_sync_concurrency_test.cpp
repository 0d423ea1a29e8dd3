// While the queue drains, the main thread never waits for the disk: the
// saves of starts and ends commit without a sync, and the store's own
// thread syncs them. Where each sync runs is seen through a file-system
// layer of SQLite's, made before the fixture opens the store and dropped
// after every store of the suite is closed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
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

// Files the service already has end as duplicates in the drain: their
// results are saved as the drain's other ends are, the disk synced by the
// store's thread, never on the main thread (a folder sent again is all
// duplicates, and each would otherwise hold the window for a sync).
TEST_F(UploadDrainSyncTest, DuplicatesFoundInTheDrainMakeNoSyncOnTheMainThread) {
    makeManager();
    std::vector<std::filesystem::path> files;
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < 6; ++i) {
        files.push_back(writeFile("again-" + std::to_string(i) + ".jpg", "sent before " + std::to_string(i)));
        assets.push_back(asset(files.back()));
    }
    queue(assets);
    ASSERT_TRUE(waitUntilIdle());
    const auto sent = uploads->putCount();
    const auto mainThread = std::this_thread::get_id();
    layer->clear();
    queue(assets);  // the service has every one of them now
    ASSERT_TRUE(waitUntilIdle());

    for (const auto& file : files) EXPECT_EQ(statusOf(file), UploadCode::duplicate) << file;
    EXPECT_EQ(uploads->putCount(), sent);
    EXPECT_EQ(layer->syncsOn(mainThread, dir.path()), 0u);
}

// The store's thread holds the write lock while the log starts again, and
// that waits for the disk (here a sync stalled by the layer). The turn that
// saves a finished upload must not wait for it: it comes back once the lock
// is free, and only then is the row stored and announced.
TEST_F(UploadDrainSyncTest, AFinishedUploadsSaveWaitsNotForTheLogStartingAgainAndIsAnnouncedOnlyOnceStored) {
    makeManager();
    const auto file = writeFile("late.jpg", "saved after the log starts again");
    // Held as its file is about to go: its start and its mark are committed.
    uploads->holdUploads();
    queue({asset(file)});
    ASSERT_TRUE(mainQueue().runUntil([&] { return uploads->heldUploadCount() > 0; }));
    mainQueue().runPending();

    // The next step of the store's thread checkpoints and starts the log
    // again, and stalls syncing its new header, holding the write lock.
    auto& durability = this->store->persistentStore()->durability();
    durability.setCheckpointFrames(1);
    layer->stallLogRestartSync();
    durability.unsyncedCommitted();
    ASSERT_TRUE(layer->waitForStall(std::chrono::seconds(10)));
    // Without the mend the main thread would wait for as long as the stall:
    // a watchdog ends it (and says so) rather than hang the suite.
    std::promise<void> stallPhaseOver;
    std::atomic<bool> watchdogReleased{false};
    std::thread watchdog([&, over = stallPhaseOver.get_future()] {
        if (over.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            watchdogReleased = true;
            layer->releaseStall();
        }
    });

    uploads->releaseUploads();
    // The end is reported (the row reads uploaded in memory), then the
    // commit turn runs.
    const bool reported = mainQueue().runUntil([&] { return !manager->hasActiveUploads(); });
    mainQueue().runPending();
    const bool turnsWaited = watchdogReleased.load();
    const bool stillStalled = layer->stalled();
    const auto announcedDuringStall = countNotes(UploadNotification::uploadCompleted);
    const auto storedStatus = [&] {
        auto reader = this->store->newPrivateContext("check");
        return reader->performAndWait([&] {
            FetchRequest request(UploadEntity::entityDescription());
            auto rows = reader->fetch<UploadEntity>(request);
            return rows.empty() ? std::int16_t{-100} : rows.front()->rawStatus();
        });
    };
    const auto storedDuringStall = storedStatus();
    layer->releaseStall();
    stallPhaseOver.set_value();
    watchdog.join();

    ASSERT_TRUE(reported);
    EXPECT_FALSE(turnsWaited) << "a turn of the main thread waited for the store's log to start again";
    EXPECT_TRUE(stillStalled);
    EXPECT_EQ(announcedDuringStall, 0u) << "announced before the store kept it";
    EXPECT_NE(storedDuringStall, UploadCode::success);

    // Once the lock is free the turn comes back: stored, then announced once.
    ASSERT_TRUE(mainQueue().runUntil([&] { return countNotes(UploadNotification::uploadCompleted) >= 1; }));
    EXPECT_EQ(storedStatus(), UploadCode::success);
    mainQueue().runPending();
    EXPECT_EQ(countNotes(UploadNotification::uploadCompleted, "late.jpg"), 1u);
    EXPECT_EQ(uploads->putCount(), 1);
}

// The duplicate checks of the rows a pump starts ask the service while the
// store's thread syncs their starts (they change nothing there); the files
// go out only once the starts are on disk. A slow disk is the layer holding
// every sync of the store's thread.
TEST_F(UploadDrainSyncTest, ChecksAskTheServiceWhileTheStartsSyncAndFilesGoOnlyAfterIt) {
    makeManager(false);
    std::vector<std::filesystem::path> files;
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < 3; ++i) {
        files.push_back(writeFile("held-" + std::to_string(i) + ".jpg", "held " + std::to_string(i)));
        assets.push_back(asset(files.back()));
    }
    queue(assets);  // stored, and synced, while paused
    uploads->holdChecks();
    layer->holdSyncs(true);
    manager->setPause(std::nullopt);  // the three start, committed without a sync
    const bool checkedBeforeSync = uploads->waitForHeldCheck(3);
    uploads->releaseChecks();
    // Their starts are reported and committed; the files still wait.
    const bool started =
        mainQueue().runUntil([&] { return countNotes(UploadNotification::uploadStarted) >= files.size(); });
    const int sentBeforeSync = uploads->putCount();
    layer->holdSyncs(false);

    EXPECT_TRUE(checkedBeforeSync) << "the checks waited for the disk";
    EXPECT_TRUE(started);
    EXPECT_EQ(sentBeforeSync, 0) << "a file went out before its start was on disk";
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : files) EXPECT_EQ(statusOf(file), UploadCode::success) << file;
    EXPECT_EQ(uploads->putCount(), 3);
}

}  // namespace
}  // namespace tolvane
