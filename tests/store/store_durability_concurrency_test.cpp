// Saves that do not wait for the disk are synced by the store's own thread,
// and the write-ahead log is checkpointed there too, never by the thread
// that saves. Where each write and sync runs is seen through a file-system
// layer of SQLite's that passes everything through to the default one.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/fetch_request.h"
#include "support/sqlite_disk_layer.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test::SqliteDiskLayer;

std::size_t rowsStoredIn(const std::filesystem::path& file) {
    auto reopened = DataManager::open(file);
    auto reader = reopened->newPrivateContext("reader");
    return reader->performAndWait([&] { return reader->count(FetchRequest(UploadEntity::entityDescription())); });
}

// A long name fills pages quickly: a few saves make a log worth checkpointing.
std::string longPhotoName(int index) { return "/photos/" + std::string(600, 'p') + std::to_string(index) + ".jpg"; }

TEST(StoreDurabilityTest, UnsyncedSavesAreSyncedByTheStoresThreadAfterTheirLastWrite) {
    test::TempDir dir;
    SqliteDiskLayer layer;  // outlives the store's connections
    const auto file = dir / "Tolvane.sqlite";
    {
        auto manager = DataManager::open(file);
        auto writer = manager->newPrivateContext("writer");
        const auto saver = writer->performAndWait([] { return std::this_thread::get_id(); });
        layer.clear();
        writer->performAndWait([&] {
            for (int i = 0; i < 20; ++i) {
                UploadEntity::findOrCreate(longPhotoName(i), "/album/1", *writer);
                writer->saveWithoutSync();
            }
        });
        manager->persistentStore()->makeDurable();

        EXPECT_EQ(layer.syncsOn(saver), 0u);
        // Every write of the log is followed by a sync of the log from
        // another thread: what the saves committed is on disk.
        const auto events = layer.events();
        std::size_t lastLogWrite = 0;
        bool wroteLog = false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].operation == SqliteDiskLayer::Operation::write &&
                events[i].file == SqliteDiskLayer::FileKind::log) {
                lastLogWrite = i;
                wroteLog = true;
            }
        }
        ASSERT_TRUE(wroteLog);
        bool syncedAfter = false;
        for (std::size_t i = lastLogWrite + 1; i < events.size(); ++i) {
            syncedAfter = syncedAfter || (events[i].operation == SqliteDiskLayer::Operation::sync &&
                                          events[i].file == SqliteDiskLayer::FileKind::log && events[i].thread != saver);
        }
        EXPECT_TRUE(syncedAfter);
        EXPECT_GE(manager->persistentStore()->durability().syncsRun(), 1u);
    }
    EXPECT_EQ(rowsStoredIn(file), 20u);
}

TEST(StoreDurabilityTest, TheLogIsCheckpointedAndStartedAgainOffTheSavingThread) {
    test::TempDir dir;
    SqliteDiskLayer layer;
    const auto file = dir / "Tolvane.sqlite";
    constexpr int kSaves = 12;
    constexpr int kRowsPerSave = 150;
    {
        auto manager = DataManager::open(file);
        auto store = manager->persistentStore();
        // Below SQLite's own threshold of 1000 pages, which these saves
        // pass: its automatic checkpoint would run in the saving thread.
        store->durability().setCheckpointFrames(200);
        auto writer = manager->newPrivateContext("writer");
        const auto saver = writer->performAndWait([] { return std::this_thread::get_id(); });
        layer.clear();
        for (int save = 0; save < kSaves; ++save) {
            writer->performAndWait([&] {
                for (int i = 0; i < kRowsPerSave; ++i) {
                    UploadEntity::findOrCreate(longPhotoName(save * kRowsPerSave + i), "/album/1", *writer);
                }
                writer->saveWithoutSync();
            });
            // The store's steps run between saves, as when the main thread
            // waits for the network between two.
            store->makeDurable();
        }

        // Neither the checkpoints nor the log's new header after them.
        EXPECT_EQ(layer.syncsOn(saver), 0u);
        EXPECT_GE(store->durability().checkpointsRun(), 2u);
        // The checkpoints copied the log into the file and synced it.
        EXPECT_GE(layer.syncsOff(saver, SqliteDiskLayer::FileKind::database), 1u);
    }
    EXPECT_EQ(rowsStoredIn(file), static_cast<std::size_t>(kSaves * kRowsPerSave));
}

}  // namespace
}  // namespace tolvane
