// A save without sync writes its rows (every connection reads them at once)
// but makes no sync to disk, and the saves after it sync again as before.
// The syncs are counted by a file-system layer of SQLite's that passes
// everything through to the default one.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

std::atomic<int> gSyncs{0};
sqlite3_vfs* gReal = nullptr;

struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default layer's file, right after this struct
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real; }

int countingClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int countingRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
int countingWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int countingTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int countingSync(sqlite3_file* f, int flags) {
    ++gSyncs;
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int countingFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int countingLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int countingUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int countingCheckReserved(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int countingFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int countingSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int countingDevice(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int countingShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int countingShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void countingShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int countingShmUnmap(sqlite3_file* f, int remove) { return realOf(f)->pMethods->xShmUnmap(realOf(f), remove); }
int countingFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    return realOf(f)->pMethods->xFetch(realOf(f), o, n, out);
}
int countingUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

const sqlite3_io_methods kCountingMethods = {
    3,
    countingClose,
    countingRead,
    countingWrite,
    countingTruncate,
    countingSync,
    countingFileSize,
    countingLock,
    countingUnlock,
    countingCheckReserved,
    countingFileControl,
    countingSectorSize,
    countingDevice,
    countingShmMap,
    countingShmLock,
    countingShmBarrier,
    countingShmUnmap,
    countingFetch,
    countingUnfetch,
};

int countingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* counting = reinterpret_cast<CountingFile*>(file);
    counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
    const int status = gReal->xOpen(gReal, name, counting->real, flags, outFlags);
    counting->base.pMethods = counting->real->pMethods ? &kCountingMethods : nullptr;
    return status;
}

// Counts syncs of every file SQLite opens while it is the default layer.
class CountingLayer {
public:
    CountingLayer() {
        gReal = sqlite3_vfs_find(nullptr);
        vfs_ = *gReal;
        vfs_.zName = "counting-syncs";
        vfs_.szOsFile = static_cast<int>(sizeof(CountingFile)) + gReal->szOsFile;
        vfs_.xOpen = countingOpen;
        vfs_.pNext = nullptr;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~CountingLayer() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(gReal, 1);
    }

private:
    sqlite3_vfs vfs_{};
};

TEST(UnsyncedSaveTest, ASaveWithoutSyncIsReadAtOnceButNotSyncedAndLaterSavesSyncAgain) {
    test::TempDir dir;
    CountingLayer layer;  // outlives the store's connections
    auto manager = DataManager::open(dir / "Tolvane.sqlite");
    auto writer = manager->newPrivateContext("writer");
    auto reader = manager->newPrivateContext("reader");
    ObjectID id;
    writer->performAndWait([&] {
        auto row = UploadEntity::findOrCreate("/photos/a.jpg", "/album/1", *writer);
        writer->save();
        id = row->objectID();
        // Kept by the write-ahead log alone: no sync.
        const int before = gSyncs.load();
        row->setRawStatus(1);
        writer->saveWithoutSync();
        EXPECT_EQ(gSyncs.load(), before);
    });
    const auto stored = [&] {
        return reader->performAndWait([&] {
            reader->refreshObject(reader->existing<UploadEntity>(id));
            return reader->existing<UploadEntity>(id)->rawStatus();
        });
    };
    EXPECT_EQ(stored(), 1);
    writer->performAndWait([&] {
        // The connection went back synced: the next save syncs (and with it
        // the one before).
        const int before = gSyncs.load();
        writer->existing<UploadEntity>(id)->setRawStatus(4);
        writer->save();
        EXPECT_GT(gSyncs.load(), before);
    });
    EXPECT_EQ(stored(), 4);
}

}  // namespace
}  // namespace tolvane
