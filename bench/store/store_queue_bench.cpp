// Queues 10,000 upload rows into one gallery through a private context of
// the object store, and inserts the same rows with plain prepared SQLite
// statements in one transaction on a file with the same schema and settings.
// Each contender runs three times on a fresh file; the best times and their
// ratio are printed, one "key value" per line:
//   rows <count>
//   store_insert_seconds <insertNew + save>
//   store_find_or_create_seconds <UploadEntity::findOrCreate per file + save>
//   sqlite_seconds <prepared INSERTs in one transaction>
//   ratio_insert <store_insert / sqlite>
//   ratio_find_or_create <store_find_or_create / sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/sqlite_connection.h"

namespace {

using namespace tolvane;

// Row count for every contender's run, and the figure printed on the "rows" line.
constexpr int kRows = 10000;
const std::string kAlbumUri = "/api/v2/album/Bench";

// Adds 100000 so every name has six digits and its own path: i = 0 gives IMG_100000.JPG, i = 9999
// gives IMG_109999.JPG.
std::string fileOf(int i) { return "/home/user/Pictures/2026/holiday/IMG_" + std::to_string(100000 + i) + ".JPG"; }

// Wall time of one call of work on the steady clock; anything work throws passes through to main's
// catch.
double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only the block inside seconds is timed, so opening the file and making the context are left out;
// findOrCreate picks UploadEntity::findOrCreate, otherwise each row is inserted and its fields are
// set by hand.
double viaStore(const std::filesystem::path& file, bool findOrCreate) {
    auto manager = DataManager::open(file);
    auto context = manager->newPrivateContext("bench");
    return seconds([&] {
        context->performAndWait([&] {
            auto album = URIEntity::fetchOrCreate<UploadAlbumEntity>(kAlbumUri, true, *context);
            // Read once, so every row in the run gets the same dateStarted.
            const double now = secondsSinceReferenceDate(currentClock().now());
            for (int i = 0; i < kRows; ++i) {
                std::shared_ptr<UploadEntity> upload;
                if (findOrCreate) {
                    upload = UploadEntity::findOrCreate(fileOf(i), kAlbumUri, *context);
                } else {
                    upload = context->insertNew<UploadEntity>();
                    upload->setSourceFileURL(fileOf(i));
                    upload->setUniqueIdentifier(UploadEntity::uniqueIdentifierFor(fileOf(i), kAlbumUri));
                    upload->setAlbum(album);
                    upload->setDateStarted(now);
                }
                // Both paths set the file name and status after the upload exists, so the per-row
                // work after creation is the same.
                upload->setDestinationFileName(std::filesystem::path(fileOf(i)).filename().string());
                upload->setRawStatus(0);
            }
            // A single save for all rows, set against the single transaction on the SQLite side.
            context->save();
        });
    });
}

// Opening through DataManager makes the store create the tables, so the hand-written INSERTs use
// its exact table and column names.
double viaSqlite(const std::filesystem::path& file) {
    DataManager::open(file);  // the same schema and settings
    SqliteConnection connection(file, false);
    // foreign_keys and synchronous are per-connection settings in SQLite, so this connection must
    // set them itself.
    connection.execute("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
    return seconds([&] {
        // All inserts share one transaction, ended by the COMMIT below; IMMEDIATE takes the write
        // lock before the first insert.
        connection.execute("BEGIN IMMEDIATE");
        auto& album = connection.prepare(R"(INSERT INTO "UploadAlbumEntity" ("uri") VALUES (?))");
        album.bind(1, StoredValue(kAlbumUri));
        album.run();
        // The album row's rowid becomes the album column of every upload row.
        const auto albumID = connection.lastInsertRowid();
        const double now = secondsSinceReferenceDate(currentClock().now());
        auto& insert = connection.prepare(
            R"(INSERT INTO "UploadEntity" ("sourceFileURL", "destinationFileName", "uniqueIdentifier", "rawStatus", )"
            R"("dateStarted", "album") VALUES (?, ?, ?, ?, ?, ?))");
        for (int i = 0; i < kRows; ++i) {
            // Resetting lets the one prepared statement run again; each bind replaces the value
            // from the previous row.
            insert.reset();
            insert.bind(1, StoredValue(fileOf(i)));
            insert.bind(2, StoredValue(std::filesystem::path(fileOf(i)).filename().string()));
            // The unique identifier here is the file path followed by the album URI.
            insert.bind(3, StoredValue(fileOf(i) + kAlbumUri));
            insert.bind(4, StoredValue(std::int64_t{0}));
            insert.bind(5, StoredValue(now));
            insert.bind(6, StoredValue(albumID));
            insert.run();
        }
        connection.execute("COMMIT");
    });
}

}  // namespace

// Takes exactly one work folder: a wrong argument count returns 2, and any exception during the
// runs returns 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORK_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        // Starting at 1e9 lets std::min take the first run's time.
        double insert = 1e9, find = 1e9, plain = 1e9;
        // Each round writes its own files by round number (round 1: sqlite-1, insert-1, find-1),
        // always in the order SQLite, insert, find.
        for (int run = 0; run < 3; ++run) {
            const auto name = std::to_string(run);
            plain = std::min(plain, viaSqlite(folder / ("sqlite-" + name + ".sqlite")));
            insert = std::min(insert, viaStore(folder / ("insert-" + name + ".sqlite"), false));
            find = std::min(find, viaStore(folder / ("find-" + name + ".sqlite"), true));
        }
        // Ratios divide the best store time by the best SQLite time: 0.30 s against 0.10 s prints
        // 3.00.
        std::printf("rows %d\nstore_insert_seconds %.4f\nstore_find_or_create_seconds %.4f\nsqlite_seconds %.4f\n"
                    "ratio_insert %.2f\nratio_find_or_create %.2f\n",
                    kRows, insert, find, plain, insert / plain, find / plain);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
