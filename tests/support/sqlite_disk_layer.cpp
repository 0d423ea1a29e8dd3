#include "support/sqlite_disk_layer.h"

#include <cstdio>
#include <cstdlib>

namespace tolvane::test {

// The file system SQLite is handed: the default one's, opening through this
// layer, with what the opening and the files need to find.
struct SqliteDiskLayer::Registration {
    sqlite3_vfs vfs;  // first: SQLite's pointer to it is one to the whole
    SqliteDiskLayer* layer;
    sqlite3_vfs* below;  // the default file system before this layer
    std::atomic<int> openFiles{0};
};

namespace {

using FileKind = SqliteDiskLayer::FileKind;
using Operation = SqliteDiskLayer::Operation;
using Registration = SqliteDiskLayer::Registration;

struct LayerFile {
    sqlite3_file base;
    sqlite3_file* below;  // the default layer's file, right after this struct
    Registration* registration;
    FileKind kind;
    const char* path;  // SQLite keeps the name until the file is closed
    bool headerWritten;  // a log's header, since its last sync (one connection's file)
};

LayerFile& layerFile(sqlite3_file* file) { return *reinterpret_cast<LayerFile*>(file); }

// Every method this layer does not watch: the same call on the file below.
template <auto Method>
struct PassThrough;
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
    const int status = layered.below->pMethods->xClose(layered.below);
    --layered.registration->openFiles;
    return status;
}

int layerWrite(sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
    auto& layered = layerFile(file);
    if (!layered.registration->layer->allow(Operation::write, layered.kind, layered.path)) return SQLITE_FULL;
    if (layered.kind == FileKind::log && offset == 0) layered.headerWritten = true;
    return layered.below->pMethods->xWrite(layered.below, bytes, size, offset);
}

int layerSync(sqlite3_file* file, int flags) {
    auto& layered = layerFile(file);
    layered.registration->layer->allow(Operation::sync, layered.kind, layered.path);
    if (layered.headerWritten) {
        layered.headerWritten = false;
        layered.registration->layer->holdLogRestartSync();
    }
    return layered.below->pMethods->xSync(layered.below, flags);
}

using Io = sqlite3_io_methods;
const sqlite3_io_methods kLayerMethods = {
    3,
    layerClose,
    passThrough<&Io::xRead>,
    layerWrite,
    passThrough<&Io::xTruncate>,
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

int layerOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto& registration = *reinterpret_cast<Registration*>(vfs);
    auto& layered = layerFile(file);
    layered.below = reinterpret_cast<sqlite3_file*>(&layered + 1);
    layered.registration = &registration;
    layered.kind = kindOf(flags);
    layered.path = name;
    layered.headerWritten = false;
    const int status = registration.below->xOpen(registration.below, name, layered.below, flags, outFlags);
    // SQLite closes a file that has methods, even one whose opening failed.
    layered.base.pMethods = layered.below->pMethods != nullptr ? &kLayerMethods : nullptr;
    if (layered.base.pMethods != nullptr) ++registration.openFiles;
    return status;
}

}  // namespace

SqliteDiskLayer::SqliteDiskLayer() : registration_(std::make_unique<Registration>()) {
    auto& registration = *registration_;
    registration.layer = this;
    registration.below = sqlite3_vfs_find(nullptr);
    registration.vfs = *registration.below;
    registration.vfs.zName = "tolvane-test-disk-layer";
    registration.vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + registration.below->szOsFile;
    registration.vfs.pNext = nullptr;
    registration.vfs.xOpen = layerOpen;
    sqlite3_vfs_register(&registration.vfs, 1);
}

SqliteDiskLayer::~SqliteDiskLayer() {
    releaseStall();
    sqlite3_vfs_unregister(&registration_->vfs);
    sqlite3_vfs_register(registration_->below, 1);
    if (const int open = registration_->openFiles; open != 0) {
        std::fprintf(stderr, "SqliteDiskLayer: %d file(s) still open through the layer as it goes\n", open);
        std::abort();
    }
}

bool SqliteDiskLayer::allow(Operation operation, FileKind file, const char* path) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({operation, file, std::this_thread::get_id(), path != nullptr ? path : ""});
    }
    return operation != Operation::write || !refuseWrites_;
}

void SqliteDiskLayer::stallLogRestartSync() {
    std::lock_guard lock(mutex_);
    stallArmed_ = true;
}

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
    const std::string prefix = folder.string() + "/";
    return countSyncs(events_,
                      [&](const Event& event) { return event.thread == thread && event.path.starts_with(prefix); });
}

std::size_t SqliteDiskLayer::syncsOff(std::thread::id thread, FileKind file) const {
    std::lock_guard lock(mutex_);
    return countSyncs(events_, [&](const Event& event) { return event.file == file && event.thread != thread; });
}

}  // namespace tolvane::test
