// A file is sent, then the save that records it fails (a full disk): the
// row must not read uploaded anywhere, since the store does not keep it.
// The failure comes from a file-system layer of SQLite's that passes
// everything through to the default one until told to refuse writes.

#include <sqlite3.h>

#include <atomic>

#include "core/string_helpers.h"
#include "uploads/upload_error_texts.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
// Named: the tests of this folder are compiled together.
namespace upload_save_failure {

std::atomic<bool> gRefuseWrites{false};
sqlite3_vfs* gReal = nullptr;

struct LayerFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default layer's file, right after this struct
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f)->real; }

int layerClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int layerRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
int layerWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (gRefuseWrites) return SQLITE_FULL;
    return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int layerTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int layerSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int layerFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int layerLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int layerUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int layerCheckReserved(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int layerFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int layerSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int layerDevice(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int layerShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int layerShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void layerShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int layerShmUnmap(sqlite3_file* f, int remove) { return realOf(f)->pMethods->xShmUnmap(realOf(f), remove); }
int layerFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    return realOf(f)->pMethods->xFetch(realOf(f), o, n, out);
}
int layerUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

const sqlite3_io_methods kLayerMethods = {
    3,           layerClose,      layerRead,         layerWrite,    layerTruncate,   layerSync,
    layerFileSize, layerLock,     layerUnlock,       layerCheckReserved, layerFileControl, layerSectorSize,
    layerDevice, layerShmMap,     layerShmLock,      layerShmBarrier, layerShmUnmap, layerFetch,
    layerUnfetch,
};

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* layered = reinterpret_cast<LayerFile*>(file);
    layered->real = reinterpret_cast<sqlite3_file*>(layered + 1);
    const int status = gReal->xOpen(gReal, name, layered->real, flags, outFlags);
    layered->base.pMethods = layered->real->pMethods ? &kLayerMethods : nullptr;
    return status;
}

// The default layer while it lives: every store opened meanwhile goes
// through it.
class RefusingLayer {
public:
    RefusingLayer() {
        gRefuseWrites = false;
        gReal = sqlite3_vfs_find(nullptr);
        vfs_ = *gReal;
        vfs_.zName = "refusing-writes";
        vfs_.szOsFile = static_cast<int>(sizeof(LayerFile)) + gReal->szOsFile;
        vfs_.xOpen = layerOpen;
        vfs_.pNext = nullptr;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~RefusingLayer() {
        gRefuseWrites = false;
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(gReal, 1);
    }

private:
    sqlite3_vfs vfs_{};
};

class UploadSaveFailureTest : public test::UploadManagerTest {
protected:
    void SetUp() override {
        layer = std::make_unique<RefusingLayer>();  // before the fixture opens its store
        UploadManagerTest::SetUp();
        storeNotSaved.emplace(NotificationCenter::defaultCenter(),
                              NotificationCenter::defaultCenter().addObserver(
                                  UploadNotification::uploadStoreNotSaved, [this](const Notification&) { ++notSaved; }));
    }
    void TearDown() override {
        gRefuseWrites = false;
        UploadManagerTest::TearDown();
        storeNotSaved.reset();
        store.reset();
        layer.reset();
    }

    std::unique_ptr<RefusingLayer> layer;
    std::optional<ScopedObserver> storeNotSaved;
    int notSaved = 0;
};

TEST_F(UploadSaveFailureTest, ASentFileWhoseRowCannotBeSavedDoesNotReadUploaded) {
    const auto file = writeFile("kept.jpg", "sent, not recorded");
    makeManager();
    queue({asset(file)});
    // Writes fail from the moment the upload runs: its end cannot be saved.
    ASSERT_TRUE(mainQueue().runUntil([&] { return statusOf(file) == UploadCode::uploading; },
                                     std::chrono::seconds(20)));
    gRefuseWrites = true;
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads->putCount(), 1) << "the file was not sent";
    EXPECT_GE(notSaved, 1) << "the failed save was not reported";

    // Every completion notice of the row, as the window reads it.
    std::vector<test::PostedNote> completed;
    {
        std::lock_guard lock(notesMutex);
        for (const auto& note : notes) {
            if (note.name == UploadNotification::uploadCompleted && note.row) completed.push_back(note);
        }
    }
    ASSERT_FALSE(completed.empty());
    const auto row = completed.back().row;
    EXPECT_NE(row->rawStatus(), UploadCode::success) << "the row reads uploaded though the store does not keep it";
    const auto shown = UploadStatus::make(row->rawStatus(), std::nullopt, row->errorMessage());
    EXPECT_NE(shown.kind, UploadStatus::Kind::completed);
    ASSERT_TRUE(shown.message);
    // It says the file went out but was not recorded.
    const auto said = localized("upload_not_recorded");
    EXPECT_NE(said, "upload_not_recorded");  // the text exists
    EXPECT_EQ(shown.message->substr(0, said.find("%1")), said.substr(0, said.find("%1"))) << *shown.message;

    // What the store keeps, read by a connection of its own: not uploaded.
    gRefuseWrites = false;
    auto reader = DataManager::open(dir / "Tolvane.sqlite");
    auto context = reader->newPrivateContext("check");
    context->performAndWait([&] {
        FetchRequest request(UploadEntity::entityDescription());
        for (const auto& stored : context->fetch<UploadEntity>(request)) {
            EXPECT_NE(stored->rawStatus(), UploadCode::success);
        }
    });
}

}  // namespace upload_save_failure
}  // namespace tolvane
