// A save without sync writes its rows (every connection reads them at once)
// but makes the saving thread wait for no sync to disk, and the saves after
// it sync again as before. The syncs are seen through a file-system layer
// of SQLite's that passes everything through to the default one.

#include <gtest/gtest.h>

#include <thread>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/sqlite_disk_layer.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(UnsyncedSaveTest, ASaveWithoutSyncIsReadAtOnceButNotSyncedAndLaterSavesSyncAgain) {
    test::TempDir dir;
    test::SqliteDiskLayer layer;  // outlives the store's connections
    auto manager = DataManager::open(dir / "Tolvane.sqlite");
    auto writer = manager->newPrivateContext("writer");
    auto reader = manager->newPrivateContext("reader");
    ObjectID id;
    writer->performAndWait([&] {
        auto row = UploadEntity::findOrCreate("/photos/a.jpg", "/album/1", *writer);
        writer->save();
        id = row->objectID();
        // Kept by the write-ahead log alone: the saving thread syncs nothing.
        const auto before = layer.syncsOn(std::this_thread::get_id());
        row->setRawStatus(1);
        writer->saveWithoutSync();
        EXPECT_EQ(layer.syncsOn(std::this_thread::get_id()), before);
    });
    const auto stored = [&] {
        return reader->performAndWait([&] {
            reader->refreshObject(reader->existing<UploadEntity>(id));
            return reader->existing<UploadEntity>(id)->rawStatus();
        });
    };
    EXPECT_EQ(stored(), 1);
    writer->performAndWait([&] {
        // The connection went back synced: the next save syncs.
        const auto before = layer.syncsOn(std::this_thread::get_id());
        writer->existing<UploadEntity>(id)->setRawStatus(4);
        writer->save();
        EXPECT_GT(layer.syncsOn(std::this_thread::get_id()), before);
    });
    EXPECT_EQ(stored(), 4);
}

}  // namespace
}  // namespace tolvane
