// The store's log goes back into the database file when the store is closed,
// and a store opened beside a large log (a run that ended without closing
// it) copies that log in before its saves need more disk: on a nearly full
// disk, the next run works instead of failing with "database or disk is
// full".

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/sqlite_disk_layer.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

std::filesystem::path logOf(const std::filesystem::path& store) { return store.string() + "-wal"; }

// Rows saved one commit each without a sync, as a drain saves them: the log
// grows by a few pages a commit.
void saveRows(DataManager& manager, const std::string& prefix, int count) {
    auto context = manager.newPrivateContext("writer");
    context->performAndWait([&] {
        for (int i = 0; i < count; ++i) {
            auto row = UploadEntity::findOrCreate("/photos/" + prefix + std::to_string(i) + ".jpg", "/album/1", *context);
            row->setRawStatus(4);
            context->saveWithoutSync();
        }
    });
}

// How many upload rows the database file holds read on its own (no log).
int rowsInFileAlone(const std::filesystem::path& store, const std::filesystem::path& copy) {
    std::filesystem::copy_file(store, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM UploadEntity", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

TEST(StoreLogCheckpointTest, ClosingCopiesTheLogIntoTheFileAndEmptiesIt) {
    test::TempDir dir;
    const auto file = dir / "Tolvane.sqlite";
    auto manager = DataManager::open(file);
    saveRows(*manager, "a", 300);
    manager->persistentStore()->makeDurable();
    ASSERT_GT(sizeOf(logOf(file)), 300u * 4096);  // the rows live in the log
    EXPECT_TRUE(manager->persistentStore()->checkpointAndTruncateLog());
    EXPECT_EQ(sizeOf(logOf(file)), 0u);
    EXPECT_EQ(rowsInFileAlone(file, dir / "alone.sqlite"), 300);
    // The store goes on as before.
    saveRows(*manager, "b", 2);
    EXPECT_EQ(manager->mainContext()->count(FetchRequest(UploadEntity::entityDescription())), 302u);
}

TEST(StoreLogCheckpointTest, AStoreOpenedBesideALargeLogOnANearlyFullDiskCopiesItInAndSavesAgain) {
    test::TempDir dir;
    const auto file = dir / "Tolvane.sqlite";
    const auto left = dir / "left";
    std::filesystem::create_directory(left);
    {
        // A run that ends without closing its store leaves its rows in the log.
        auto manager = DataManager::open(file);
        manager->persistentStore()->durability().setCheckpointFrames(1'000'000);
        saveRows(*manager, "a", 1000);
        manager->persistentStore()->makeDurable();
        std::filesystem::copy_file(file, left / "Tolvane.sqlite");
        std::filesystem::copy_file(logOf(file), logOf(left / "Tolvane.sqlite"));
    }
    const auto leftFile = left / "Tolvane.sqlite";
    ASSERT_GT(sizeOf(logOf(leftFile)), 1000u * 4096);
    ASSERT_LT(sizeOf(leftFile), 64u * 1024);

    test::SqliteDiskLayer layer;
    // Room for what the log's rows take in the database file, and a little:
    // less than the next run's saves add to a log that only grows.
    layer.limitFreeSpace(1024 * 1024);
    auto manager = DataManager::open(leftFile);
    EXPECT_EQ(sizeOf(logOf(leftFile)), 0u) << "copied in and emptied at the open";
    EXPECT_EQ(rowsInFileAlone(leftFile, dir / "alone.sqlite"), 1000);
    EXPECT_NO_THROW(saveRows(*manager, "b", 600));
    EXPECT_EQ(manager->mainContext()->count(FetchRequest(UploadEntity::entityDescription())), 1600u);
    manager.reset();
}

}  // namespace
}  // namespace tolvane
