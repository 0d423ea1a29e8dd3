#pragma once
// A layer of SQLite's file system over the default one that passes
// everything through and records, for every write and sync, which file
// (the database, its log, another) and which thread: what lets a test see
// where the store waits for the disk. Registered as the default while it
// lives; make it before the store and let it go after.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

class SyncRecordingVfs {
public:
    enum class FileKind { database, log, other };
    enum class Operation { write, sync };
    struct Event {
        Operation operation;
        FileKind file;
        std::thread::id thread;
        std::string path;  // empty for SQLite's nameless temporary files
    };

    SyncRecordingVfs();
    ~SyncRecordingVfs();
    SyncRecordingVfs(const SyncRecordingVfs&) = delete;
    SyncRecordingVfs& operator=(const SyncRecordingVfs&) = delete;

    std::vector<Event> events() const;
    void clear();
    // Syncs run on `thread`, or on any other thread than it (of one kind
    // of file only, when given).
    std::size_t syncsOn(std::thread::id thread) const;
    // Only of files in `folder` (a test's own store, whatever else the
    // process still closes meanwhile).
    std::size_t syncsOn(std::thread::id thread, const std::filesystem::path& folder) const;
    std::size_t syncsOff(std::thread::id thread) const;
    std::size_t syncsOff(std::thread::id thread, FileKind file) const;

    // The layer's own bookkeeping, reached from SQLite's callbacks.
    void record(Operation operation, FileKind file, const char* path);

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    sqlite3_vfs vfs_{};
};

}  // namespace tolvane::test
