/*
 * Adds a SQLite file-system layer over the default one. It logs each write and sync with the
 * thread and file behind it, can refuse writes, cap free space, hold or stall syncs, and simulate
 * a power cut that rolls back unsynced changes to database and WAL files. The constructor copies
 * the default VFS, replaces its open and delete methods, and registers the copy as the default.
 * Each open file gets a LayerFile header with the default VFS's file placed right after it: write,
 * truncate and sync go through the layer, and the other methods pass straight through. mutex_
 * guards the event log and the log-restart stall; diskMutex_ guards free space, undo records and
 * power.
 */
#include "support/sqlite_disk_layer.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

namespace tolvane::test {

// The file system SQLite is handed: the default one's, opening through this
// layer, with what the opening and the files need to find.
struct SqliteDiskLayer::Registration {
    // Because it comes first, the sqlite3_vfs* SQLite hands back has the same address as the
    // Registration, which layerOpen and layerDelete cast to.
    sqlite3_vfs vfs;  // first: SQLite's pointer to it is one to the whole
    SqliteDiskLayer* layer;
    sqlite3_vfs* below;  // the default file system before this layer
    // Files opened through the layer and not yet closed; the destructor aborts if any remain.
    std::atomic<int> openFiles{0};
};

namespace {

using FileKind = SqliteDiskLayer::FileKind;
using Operation = SqliteDiskLayer::Operation;
using Registration = SqliteDiskLayer::Registration;

// SQLite allocates szOsFile bytes for each file; this header fills their start.
struct LayerFile {
    sqlite3_file base;
    sqlite3_file* below;  // the default layer's file, right after this struct
    Registration* registration;
    FileKind kind;
    const char* path;  // SQLite keeps the name until the file is closed
    // Set by a write at offset 0 of a WAL file; the next sync of this handle then goes through
    // holdLogRestartSync before it reaches the disk.
    bool headerWritten;  // a log's header, since its last sync (one connection's file)
};

LayerFile& layerFile(sqlite3_file* file) { return *reinterpret_cast<LayerFile*>(file); }

// Every method this layer does not watch: the same call on the file below.
template <auto Method>
struct PassThrough;
// The partial specialization deduces the result and argument types from the member pointer, so one
// template makes a forwarding function for any io method.
template <typename Result, typename... Args, Result (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct PassThrough<Method> {
    static Result call(sqlite3_file* file, Args... args) {
        sqlite3_file* below = layerFile(file).below;
        return (below->pMethods->*Method)(below, args...);
    }
};
template <auto Method>
constexpr auto passThrough = &PassThrough<Method>::call;

int layerClose(sqlite3_file* file) {
    auto& layered = layerFile(file);
    // The count drops even when the close below fails.
    const int status = layered.below->pMethods->xClose(layered.below);
    --layered.registration->openFiles;
    return status;
}

int layerWrite(sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
    auto& layered = layerFile(file);
    // A refused write reports SQLITE_FULL, as a full disk would; allow() also logs the write.
    if (!layered.registration->layer->allow(Operation::write, layered.kind, layered.path)) return SQLITE_FULL;
    if (layered.kind == FileKind::log && offset == 0) layered.headerWritten = true;
    return layered.registration->layer->write(layered.below, layered.kind, layered.path, bytes, size, offset);
}

int layerTruncate(sqlite3_file* file, sqlite3_int64 size) {
    auto& layered = layerFile(file);
    return layered.registration->layer->truncate(layered.below, layered.kind, layered.path, size);
}

int layerSync(sqlite3_file* file, int flags) {
    auto& layered = layerFile(file);
    // The sync is logged even when it is later held or skipped; allow() never refuses a sync, so
    // its result is not needed.
    layered.registration->layer->allow(Operation::sync, layered.kind, layered.path);
    // After a power cut, syncs report success without reaching the disk.
    if (!layered.registration->layer->beforeSync(layered.kind, layered.path)) return SQLITE_OK;
    if (layered.headerWritten) {
        layered.headerWritten = false;
        // Runs before the sync below, so an armed stall holds this thread while the new header is
        // not yet synced.
        layered.registration->layer->holdLogRestartSync();
    }
    return layered.below->pMethods->xSync(layered.below, flags);
}

using Io = sqlite3_io_methods;
// Structure version 3 includes the shared-memory and fetch methods, which are all passed through.
const sqlite3_io_methods kLayerMethods = {
    3,
    layerClose,
    passThrough<&Io::xRead>,
    layerWrite,
    layerTruncate,
    layerSync,
    passThrough<&Io::xFileSize>,
    passThrough<&Io::xLock>,
    passThrough<&Io::xUnlock>,
    passThrough<&Io::xCheckReservedLock>,
    passThrough<&Io::xFileControl>,
    passThrough<&Io::xSectorSize>,
    passThrough<&Io::xDeviceCharacteristics>,
    passThrough<&Io::xShmMap>,
    passThrough<&Io::xShmLock>,
    passThrough<&Io::xShmBarrier>,
    passThrough<&Io::xShmUnmap>,
    passThrough<&Io::xFetch>,
    passThrough<&Io::xUnfetch>,
};

FileKind kindOf(int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB) return FileKind::database;
    if (flags & SQLITE_OPEN_WAL) return FileKind::log;
    return FileKind::other;
}

int layerDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
    auto& registration = *reinterpret_cast<Registration*>(vfs);
    if (!registration.layer->mayDelete(name)) return SQLITE_OK;
    return registration.below->xDelete(registration.below, name, syncDirectory);
}

int layerOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto& registration = *reinterpret_cast<Registration*>(vfs);
    auto& layered = layerFile(file);
    // The file below lives in the bytes after LayerFile, which szOsFile reserves.
    layered.below = reinterpret_cast<sqlite3_file*>(&layered + 1);
    layered.registration = &registration;
    layered.kind = kindOf(flags);
    layered.path = name;
    layered.headerWritten = false;
    const int status = registration.below->xOpen(registration.below, name, layered.below, flags, outFlags);
    // SQLite closes a file that has methods, even one whose opening failed.
    layered.base.pMethods = layered.below->pMethods != nullptr ? &kLayerMethods : nullptr;
    // Counted only when methods are set, matching the one xClose that SQLite will call.
    if (layered.base.pMethods != nullptr) ++registration.openFiles;
    return status;
}

}  // namespace

SqliteDiskLayer::SqliteDiskLayer() : registration_(std::make_unique<Registration>()) {
    auto& registration = *registration_;
    registration.layer = this;
    // A null name finds the current default; registering the layer as default below sends later
    // opens that name no VFS through it.
    registration.below = sqlite3_vfs_find(nullptr);
    // Copying keeps the lower VFS's other methods working unchanged.
    registration.vfs = *registration.below;
    registration.vfs.zName = "tolvane-test-disk-layer";
    // Room for the header and the file below it.
    registration.vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + registration.below->szOsFile;
    registration.vfs.pNext = nullptr;
    registration.vfs.xOpen = layerOpen;
    registration.vfs.xDelete = layerDelete;
    sqlite3_vfs_register(&registration.vfs, 1);
}

SqliteDiskLayer::~SqliteDiskLayer() {
    // Frees any thread stalled or held in a sync before the default is switched back.
    releaseStall();
    holdSyncs(false);
    sqlite3_vfs_unregister(&registration_->vfs);
    // Makes the saved default VFS the default again.
    sqlite3_vfs_register(registration_->below, 1);
    if (const int open = registration_->openFiles; open != 0) {
        std::fprintf(stderr, "SqliteDiskLayer: %d file(s) still open through the layer as it goes\n", open);
        std::abort();
    }
}

bool SqliteDiskLayer::allow(Operation operation, FileKind file, const char* path) {
    {
        std::lock_guard lock(mutex_);
        // The path is copied into the event so it outlives the file.
        events_.push_back({operation, file, std::this_thread::get_id(), path != nullptr ? path : ""});
    }
    // Only writes can be refused, and only while refuseWrites_ is set.
    return operation != Operation::write || !refuseWrites_;
}

void SqliteDiskLayer::stallLogRestartSync() {
    std::lock_guard lock(mutex_);
    stallArmed_ = true;
}

// When the stall is armed, this marks the thread stalled, wakes waitForStall, and blocks until
// releaseStall disarms it; the wait releases mutex_ so others can proceed.
void SqliteDiskLayer::holdLogRestartSync() {
    std::unique_lock lock(mutex_);
    if (!stallArmed_) return;
    stalled_ = true;
    stallChanged_.notify_all();
    stallChanged_.wait(lock, [this] { return !stallArmed_; });
    stalled_ = false;
    stallChanged_.notify_all();
}

bool SqliteDiskLayer::waitForStall(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // True as soon as some thread is stalled; false when limit passes first.
    return stallChanged_.wait_for(lock, limit, [this] { return stalled_; });
}

bool SqliteDiskLayer::stalled() const {
    std::lock_guard lock(mutex_);
    return stalled_;
}

void SqliteDiskLayer::releaseStall() {
    std::lock_guard lock(mutex_);
    stallArmed_ = false;
    stallChanged_.notify_all();
}

std::vector<SqliteDiskLayer::Event> SqliteDiskLayer::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void SqliteDiskLayer::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

namespace {

template <typename Counted>
std::size_t countSyncs(const std::vector<SqliteDiskLayer::Event>& events, Counted counted) {
    std::size_t count = 0;
    // The bool adds as 0 or 1.
    for (const auto& event : events) count += event.operation == Operation::sync && counted(event);
    return count;
}

}  // namespace

std::size_t SqliteDiskLayer::syncsOn(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    return countSyncs(events_, [&](const Event& event) { return event.thread == thread; });
}

std::size_t SqliteDiskLayer::syncsOn(std::thread::id thread, const std::filesystem::path& folder) const {
    std::lock_guard lock(mutex_);
    // The slash keeps a sibling folder with a longer name from matching; e.g. /tmp/a does not
    // match /tmp/ab/x.
    const std::string prefix = folder.string() + "/";
    return countSyncs(events_,
                      [&](const Event& event) { return event.thread == thread && event.path.starts_with(prefix); });
}

std::size_t SqliteDiskLayer::syncsOff(std::thread::id thread, FileKind file) const {
    std::lock_guard lock(mutex_);
    // Counts syncs of one file kind made by any thread other than the given one.
    return countSyncs(events_, [&](const Event& event) { return event.file == file && event.thread != thread; });
}

namespace {

sqlite3_int64 sizeOf(sqlite3_file* below) {
    sqlite3_int64 size = 0;
    // A size that cannot be read counts as 0, so a write then counts entirely as growth.
    if (below->pMethods->xFileSize(below, &size) != SQLITE_OK) return 0;
    return size;
}

// Only database and WAL files get undo records; other files are not rolled back.
bool tracked(FileKind file) { return file == FileKind::database || file == FileKind::log; }

}  // namespace

void SqliteDiskLayer::limitFreeSpace(std::optional<std::int64_t> bytes) {
    std::lock_guard lock(diskMutex_);
    freeSpace_ = bytes;
}

void SqliteDiskLayer::trackUnsyncedWrites() {
    std::lock_guard lock(diskMutex_);
    tracking_ = true;
}

int SqliteDiskLayer::write(sqlite3_file* below, FileKind file, const char* path, const void* bytes, int size,
                           sqlite3_int64 offset) {
    std::lock_guard lock(diskMutex_);
    // After a power cut, writes are dropped but still report success.
    if (powerOff_) return SQLITE_OK;
    const sqlite3_int64 before = sizeOf(below);
    // Growth is the part of the write past the current end; e.g. 4096 bytes written at offset 8192
    // into a 10000-byte file grow it by 2288.
    const sqlite3_int64 grows = std::max<sqlite3_int64>(0, offset + size - before);
    // A write that would grow the file past the remaining space fails whole and changes nothing.
    if (freeSpace_ && grows > *freeSpace_) return SQLITE_FULL;
    if (tracking_ && tracked(file) && path != nullptr) {
        auto [entry, made] = unsynced_.try_emplace(path);
        // The first change since the last sync records the size to cut the file back to.
        if (made) entry->second.syncedSize = before;
        Undo undo{offset, {}};
        // Only the overlap with existing bytes is saved, which is 1808 bytes in the example above;
        // the appended bytes go when the file is cut to syncedSize.
        const sqlite3_int64 kept = std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(offset + size, before) - offset);
        if (kept > 0) {
            undo.bytes.resize(static_cast<std::size_t>(kept));
            if (below->pMethods->xRead(below, undo.bytes.data(), static_cast<int>(kept), offset) != SQLITE_OK) {
                // If the old bytes cannot be read, this record keeps its offset but restores
                // nothing.
                undo.bytes.clear();
            }
        }
        entry->second.undo.push_back(std::move(undo));
    }
    const int status = below->pMethods->xWrite(below, bytes, size, offset);
    // Space is used up only when the write succeeds.
    if (status == SQLITE_OK && freeSpace_) *freeSpace_ -= grows;
    return status;
}

int SqliteDiskLayer::truncate(sqlite3_file* below, FileKind file, const char* path, sqlite3_int64 size) {
    std::lock_guard lock(diskMutex_);
    if (powerOff_) return SQLITE_OK;
    const sqlite3_int64 before = sizeOf(below);
    if (tracking_ && tracked(file) && path != nullptr && size < before) {
        auto [entry, made] = unsynced_.try_emplace(path);
        if (made) entry->second.syncedSize = before;
        // Saves the tail that the truncate removes, so cutPower can write it back.
        Undo undo{size, std::string(static_cast<std::size_t>(before - size), '\0')};
        (void)below->pMethods->xRead(below, undo.bytes.data(), static_cast<int>(undo.bytes.size()), size);
        entry->second.undo.push_back(std::move(undo));
    }
    const int status = below->pMethods->xTruncate(below, size);
    // Shrinking a file returns the freed bytes to free space.
    if (status == SQLITE_OK && freeSpace_ && size < before) *freeSpace_ += before - size;
    return status;
}

bool SqliteDiskLayer::beforeSync(FileKind file, const char* path) {
    std::unique_lock lock(diskMutex_);
    // Syncs of database and WAL files wait while syncs are held, except on the thread that set the
    // hold; a power cut also ends the wait.
    if (tracked(file) && std::this_thread::get_id() != syncHolder_) {
        syncsChanged_.wait(lock, [this] { return !syncsHeld_ || powerOff_; });
    }
    if (powerOff_) return false;
    // What was written through any handle of the file is on disk after it.
    if (path != nullptr) unsynced_.erase(path);
    return true;
}

bool SqliteDiskLayer::mayDelete(const char* path) {
    std::lock_guard lock(diskMutex_);
    // After a power cut, deletes are skipped but report success, so the file stays.
    if (powerOff_) return false;
    if (freeSpace_ && path != nullptr) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        // A deleted file's size returns to free space.
        if (!error) *freeSpace_ += static_cast<std::int64_t>(size);
    }
    if (path != nullptr) unsynced_.erase(path);
    return true;
}

void SqliteDiskLayer::cutPower() {
    std::lock_guard lock(diskMutex_);
    // Through a descriptor of its own: the handle that wrote may be closed.
    for (auto& [path, file] : unsynced_) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        // Undo records are applied newest first, so each byte ends up as it was before the first
        // unsynced write; cutting to syncedSize then removes anything appended since.
        for (auto undo = file.undo.rbegin(); undo != file.undo.rend(); ++undo) {
            if (!undo->bytes.empty()) (void)::pwrite(fd, undo->bytes.data(), undo->bytes.size(), undo->offset);
        }
        (void)::ftruncate(fd, file.syncedSize);
        ::close(fd);
    }
    unsynced_.clear();
    // From here on, writes, truncates, syncs and deletes change nothing until powerOn.
    powerOff_ = true;
    // Wakes threads waiting in beforeSync, so they return without syncing.
    syncsChanged_.notify_all();
}

void SqliteDiskLayer::powerOn() {
    std::lock_guard lock(diskMutex_);
    powerOff_ = false;
    // Tracking must be turned on again after power returns.
    tracking_ = false;
    syncsHeld_ = false;
}

void SqliteDiskLayer::holdSyncs(bool hold) {
    std::lock_guard lock(diskMutex_);
    syncsHeld_ = hold;
    // The calling thread becomes the one whose syncs never wait; the last caller wins, even when
    // it releases the hold.
    syncHolder_ = std::this_thread::get_id();
    syncsChanged_.notify_all();
}

}  // namespace tolvane::test
