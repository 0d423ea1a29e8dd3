/*
 * Puts a recording layer over SQLite's default file system. The constructor copies the default
 * VFS, enlarges szOsFile to hold a RecordingFile followed by the default layer's own file, swaps
 * in recOpen and registers the copy as the new default. recOpen fills the header, opens the real
 * file in the trailing space and installs kRecordingMethods, whose callbacks all forward to the
 * real file; the write and sync callbacks first call record() on the global recorder, which
 * appends an Event under the mutex. The count queries filter those events by operation, thread,
 * folder and file kind. gDefault and gRecorder hold the values from the most recent construction.
 */
#include "support/sync_recording_vfs.h"

#include <cstring>

namespace tolvane::test {
namespace {

// The VFS that was the default at construction: every real open goes through it, and the
// destructor makes it the default again.
sqlite3_vfs* gDefault = nullptr;
SyncRecordingVfs* gRecorder = nullptr;

// The block SQLite allocates szOsFile bytes for; base must be the first member so that the
// sqlite3_file pointer SQLite passes can be cast to the whole struct.
struct RecordingFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default layer's file, right after this struct
    SyncRecordingVfs::FileKind kind;
    const char* path;  // SQLite keeps the name until the file is closed
};

RecordingFile& asRecording(sqlite3_file* f) { return *reinterpret_cast<RecordingFile*>(f); }
sqlite3_file* realOf(sqlite3_file* f) { return asRecording(f).real; }

// After close SQLite frees the whole block, the trailing real file included.
int recClose(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int recRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
// Recorded before forwarding, so a write that then fails is still counted.
int recWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    gRecorder->record(SyncRecordingVfs::Operation::write, asRecording(f).kind, asRecording(f).path);
    return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int recTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
// Recorded before the real sync, so the event's thread is the one that waits for the disk.
int recSync(sqlite3_file* f, int flags) {
    gRecorder->record(SyncRecordingVfs::Operation::sync, asRecording(f).kind, asRecording(f).path);
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int recFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int recLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int recUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int recCheckReserved(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int recFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int recSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int recDevice(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int recShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), page, size, extend, out);
}
int recShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void recShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int recShmUnmap(sqlite3_file* f, int remove) { return realOf(f)->pMethods->xShmUnmap(realOf(f), remove); }
int recFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return realOf(f)->pMethods->xFetch(realOf(f), o, n, out); }
int recUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

// Version 3 table: it has the shared-memory slots and the fetch/unfetch slots, and each one
// forwards to the real file.
const sqlite3_io_methods kRecordingMethods = {
    3,           recClose,       recRead,          recWrite,       recTruncate, recSync,
    recFileSize, recLock,        recUnlock,        recCheckReserved, recFileControl, recSectorSize,
    recDevice,   recShmMap,      recShmLock,       recShmBarrier,  recShmUnmap, recFetch,
    recUnfetch,
};

// name is null for SQLite's nameless temporary files; record() then stores an empty path.
int recOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* recording = reinterpret_cast<RecordingFile*>(file);
    // The real file lives in the extra space that szOsFile reserves right after the header.
    recording->real = reinterpret_cast<sqlite3_file*>(recording + 1);
    // The kind comes from the open flags: a file opened with SQLITE_OPEN_WAL, such as a store's
    // "-wal" file, is a log; rollback journals and temporary files are other.
    recording->kind = (flags & SQLITE_OPEN_MAIN_DB) ? SyncRecordingVfs::FileKind::database
                      : (flags & SQLITE_OPEN_WAL)   ? SyncRecordingVfs::FileKind::log
                                                    : SyncRecordingVfs::FileKind::other;
    recording->path = name;
    const int status = gDefault->xOpen(gDefault, name, recording->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set, so a failed default open must leave this
    // file's pMethods null too.
    recording->base.pMethods = recording->real->pMethods ? &kRecordingMethods : nullptr;
    return status;
}

}  // namespace

// The copied VFS keeps the default's other callbacks (delete, access, full path and so on), so
// only opens and what goes through opened files are intercepted.
SyncRecordingVfs::SyncRecordingVfs() {
    gDefault = sqlite3_vfs_find(nullptr);
    gRecorder = this;
    vfs_ = *gDefault;
    vfs_.zName = "recording-syncs";
    vfs_.szOsFile = static_cast<int>(sizeof(RecordingFile)) + gDefault->szOsFile;
    vfs_.xOpen = recOpen;
    // pNext is cleared so the copy does not carry the default's link; registration sets it.
    vfs_.pNext = nullptr;
    // The second argument makes it the default, so connections opened without naming a VFS use it.
    sqlite3_vfs_register(&vfs_, 1);
}

SyncRecordingVfs::~SyncRecordingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(gDefault, 1);
    gRecorder = nullptr;
}

// Called from whatever thread SQLite runs on; the path is copied into the event because SQLite's
// string lives only until the file closes.
void SyncRecordingVfs::record(Operation operation, FileKind file, const char* path) {
    std::lock_guard lock(mutex_);
    events_.push_back({operation, file, std::this_thread::get_id(), path != nullptr ? path : ""});
}

std::vector<SyncRecordingVfs::Event> SyncRecordingVfs::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void SyncRecordingVfs::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::size_t SyncRecordingVfs::syncsOn(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // Each match adds the bool as 1.
    for (const auto& event : events_) count += event.operation == Operation::sync && event.thread == thread;
    return count;
}

std::size_t SyncRecordingVfs::syncsOn(std::thread::id thread, const std::filesystem::path& folder) const {
    std::lock_guard lock(mutex_);
    // The trailing slash keeps folder "/tmp/a" from matching "/tmp/ab/store.db".
    const std::string prefix = folder.string() + "/";
    std::size_t count = 0;
    for (const auto& event : events_) {
        count += event.operation == Operation::sync && event.thread == thread && event.path.starts_with(prefix);
    }
    return count;
}

std::size_t SyncRecordingVfs::syncsOff(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // Counts syncs on every thread except `thread`, of any file kind.
    for (const auto& event : events_) count += event.operation == Operation::sync && event.thread != thread;
    return count;
}

std::size_t SyncRecordingVfs::syncsOff(std::thread::id thread, FileKind file) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& event : events_) {
        count += event.operation == Operation::sync && event.file == file && event.thread != thread;
    }
    return count;
}

}  // namespace tolvane::test
