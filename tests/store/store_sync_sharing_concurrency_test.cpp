// Work waiting for the store's next sync (afterSync: the upload queue's
// transfers, held until their starts are on disk) shares one sync with
// everything asked for while the previous sync ran. A drain starts rows
// faster than a slow disk syncs; a sync per start, each queued behind the
// last, made every start wait longer than the one before. The slow disk is a
// file-system layer of SQLite's that holds syncs until told.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/persistent_store.h"
#include "support/sqlite_disk_layer.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(StoreSyncSharingTest, WorkAskedForDuringASlowSyncSharesTheNextSyncAndRunsInOrder) {
    test::TempDir dir;
    test::SqliteDiskLayer layer;  // outlives the store's connections
    auto manager = DataManager::open(dir / "Tolvane.sqlite");
    auto& durability = manager->persistentStore()->durability();
    auto writer = manager->newPrivateContext("writer");
    std::shared_ptr<UploadEntity> row;
    writer->performAndWait([&] {
        row = UploadEntity::findOrCreate("/photos/a.jpg", "/album/1", *writer);
        writer->save();
    });
    const auto commitWithoutSync = [&](std::int16_t status) {
        writer->performAndWait([&] {
            row->setRawStatus(status);
            writer->saveWithoutSync();
        });
    };

    constexpr int kStarts = 20;
    std::mutex mutex;
    std::vector<int> ran;
    const auto syncsBefore = durability.syncsRun();
    layer.holdSyncs(true);  // every sync off this thread waits
    for (int start = 0; start < kStarts; ++start) {
        commitWithoutSync(static_cast<std::int16_t>(100 + start));  // a change every time
        // What a started transfer does once on its way: its end commits
        // again, so there is always something new to sync.
        durability.afterSync([&, start] {
            commitWithoutSync(static_cast<std::int16_t>(200 + start));
            std::lock_guard lock(mutex);
            ran.push_back(start);
        });
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ran.empty()) << "ran before its commit was on disk";
    }
    layer.holdSyncs(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (ran.size() == kStarts) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    manager->persistentStore()->makeDurable();
    std::vector<int> inOrder;
    for (int start = 0; start < kStarts; ++start) inOrder.push_back(start);
    EXPECT_EQ(ran, inOrder);
    // The sync held at first, one for every start asked for meanwhile, one
    // for the ends those committed, and the last one asked here: a sync per
    // start would be twenty and more.
    EXPECT_LE(durability.syncsRun() - syncsBefore, 4u);
    writer->performAndWait([&] { row.reset(); });
}

}  // namespace
}  // namespace tolvane
