#pragma once
// A layer of SQLite's file system over the default one, through which a
// test sees and steers the store's disk access. It records, for every write
// and sync, which file (the database, its log, another) and which thread:
// where the store waits for the disk. Told to, it refuses every write with
// SQLITE_FULL, as a full disk does. Otherwise it passes everything through.
// Registered as the default while it lives: make it before the store opens
// and let it go after the store's connections are closed (whoever holds the
// store to the end of a test: a fixture's members too). Going while a file
// it opened is still open ends the process, loudly: the file's calls would
// reach a layer that is no more.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

class SqliteDiskLayer {
public:
    enum class FileKind { database, log, other };
    enum class Operation { write, sync };
    struct Event {
        Operation operation;
        FileKind file;
        std::thread::id thread;
        std::string path;  // empty for SQLite's nameless temporary files
    };

    SqliteDiskLayer();
    ~SqliteDiskLayer();
    SqliteDiskLayer(const SqliteDiskLayer&) = delete;
    SqliteDiskLayer& operator=(const SqliteDiskLayer&) = delete;

    // From now on every write fails as on a full disk, until told otherwise.
    // A refused write is still recorded.
    void refuseWrites(bool refuse) { refuseWrites_ = refuse; }

    // From now on the sync of the log that follows a write of its header
    // (the log starting again) stalls on whatever thread makes it, until
    // released: a disk that takes its time just then. Released also when
    // the layer goes.
    void stallLogRestartSync();
    // Waits until a sync is stalled; false after `limit`.
    bool waitForStall(std::chrono::milliseconds limit) const;
    bool stalled() const;
    // Lets the stalled sync (and the later ones) go on.
    void releaseStall();

    // A disk with `bytes` free from now on: a write that makes a file
    // longer takes what it adds, a truncation or a deleted file gives it
    // back; a write that needs more fails with SQLITE_FULL. Nothing: no limit.
    void limitFreeSpace(std::optional<std::int64_t> bytes);

    // A power loss: from `trackUnsyncedWrites()` on, every write to a
    // database or its log is remembered until that file is synced;
    // cutPower() puts back what the unsynced writes overwrote and cuts each
    // such file to its length at its last sync, as a machine that lost its
    // power finds its disk, and from then on every write, sync and delete
    // is dropped (the machine is off) while the process closes its
    // connections; powerOn() lets them through again (syncs held no more).
    void trackUnsyncedWrites();
    void cutPower();
    void powerOn();
    // From now on syncs of databases and logs on other threads than the
    // caller's wait until released (or the power is cut): a disk slow to
    // sync in the background, so commits stay unsynced.
    void holdSyncs(bool hold);

    std::vector<Event> events() const;
    void clear();
    // Syncs run on `thread`, or on any other thread than it of one kind of
    // file.
    std::size_t syncsOn(std::thread::id thread) const;
    // Only of files in `folder` (a test's own store, whatever else the
    // process still closes meanwhile).
    std::size_t syncsOn(std::thread::id thread, const std::filesystem::path& folder) const;
    std::size_t syncsOff(std::thread::id thread, FileKind file) const;

    // Reached from SQLite's callbacks, on whatever thread does the access:
    // records it and says whether it may go on.
    bool allow(Operation operation, FileKind file, const char* path);
    // Before the sync of a log whose header was just written.
    void holdLogRestartSync();
    // Called by the callbacks around writes, truncations, syncs and deletes
    // (see the public calls above). `below` is the default layer's file.
    int write(sqlite3_file* below, FileKind file, const char* path, const void* bytes, int size, sqlite3_int64 offset);
    int truncate(sqlite3_file* below, FileKind file, const char* path, sqlite3_int64 size);
    // False: the sync is dropped (the power is off).
    bool beforeSync(FileKind file, const char* path);
    bool mayDelete(const char* path);

    // What SQLite is handed; defined with the callbacks.
    struct Registration;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::atomic<bool> refuseWrites_{false};
    mutable std::condition_variable stallChanged_;
    bool stallArmed_ = false;
    bool stalled_ = false;
    std::unique_ptr<Registration> registration_;

    struct Undo {
        sqlite3_int64 offset;
        std::string bytes;  // what was there before
    };
    struct Unsynced {
        sqlite3_int64 syncedSize = 0;
        std::vector<Undo> undo;
    };
    std::mutex diskMutex_;  // guards what follows; never held across a wait
    std::optional<std::int64_t> freeSpace_;
    bool tracking_ = false;
    bool powerOff_ = false;
    bool syncsHeld_ = false;
    std::thread::id syncHolder_;  // its own syncs are never held (the test's thread)
    std::condition_variable syncsChanged_;
    std::map<std::string, Unsynced> unsynced_;
};

}  // namespace tolvane::test
