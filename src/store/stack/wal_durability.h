#pragma once
// What makes the store's commits durable when the committing thread did
// not wait for the disk, and the one place the write-ahead log is
// checkpointed. It owns a connection of its own, used only on a serial
// executor of its own, so the waits for the disk happen there and never on
// the thread that saved (the main thread, while uploads drain).
//
// What is durable when:
// - A synced commit (synchronous FULL) is on disk when it returns.
// - An unsynced commit is in the log's pages in the system's cache when it
//   returns: a crash of the process loses nothing. It is on disk once the
//   next background step has synced the log; commits made while a step
//   syncs share the next step's sync. Only a crash of the system in that
//   window can lose them, and then only them: SQLite keeps the file
//   consistent (the log is replayed up to its last whole commit).
// - Checkpoints (copying the log into the database file, each copy synced
//   first) run only here, once the log holds `checkpointFrames` pages:
//   SQLite's automatic checkpoint, which ran inside whichever commit
//   crossed its threshold, is replaced by a hook that only counts.
//   SQLite syncs the log's new header in the first commit after a
//   checkpoint that copied the whole log. So that commit is a tiny write
//   from here: a read held open across the checkpoint keeps any save from
//   starting the log again meanwhile, then, holding the store's write lock,
//   the few pages saved since are copied and the log started again. A save
//   wanting to commit just then waits for that (once per checkpoint), but
//   the thread that saves never syncs; the main thread does not even wait:
//   it tries the lock and comes back when it is free (StoreWriteLock).
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/executor.h"
#include "store/stack/sqlite_connection.h"
#include "store/stack/store_write_lock.h"

namespace tolvane {

class WalDurability {
public:
    // SQLite's own automatic threshold is 1000 pages; a larger one starts
    // the log again (and so waits for its header) less often.
    static constexpr int kDefaultCheckpointFrames = 4000;

    // `connection` and `reader` are the store's, for this object alone;
    // `writeLock` is the lock every save of the store holds while it writes.
    WalDurability(std::unique_ptr<SqliteConnection> connection, std::unique_ptr<SqliteConnection> reader,
                  StoreWriteLock& writeLock, int checkpointFrames = kDefaultCheckpointFrames);
    // Runs the steps still queued, then closes the connection.
    ~WalDurability();
    WalDurability(const WalDurability&) = delete;
    WalDurability& operator=(const WalDurability&) = delete;

    // Installs the counting hook in place of SQLite's automatic checkpoint.
    // On every connection of the store; the hook may run on any thread.
    void watch(sqlite3* connection);
    // A commit without a sync returned: a step will sync it. Any thread.
    void unsyncedCommitted();
    // Runs a step now and waits for it: every commit that returned before
    // the call is on disk after it (tests; a quit that wants it on disk).
    void makeDurable();
    // Runs `then` on the store's thread once every commit that returned
    // before the call is on disk: the waiting for the disk stays off the
    // caller's thread. `then` runs also when the sync failed (logged). The
    // calls made while a step syncs share the next step and its one sync,
    // in the order they were made: a drain that starts rows faster than the
    // disk syncs does not queue a sync per start behind the running one.
    void afterSync(std::function<void()> then);
    void setCheckpointFrames(int frames) { checkpointFrames_.store(frames, std::memory_order_relaxed); }

    // How many steps synced the log or checkpointed it (tests and benches).
    std::uint64_t syncsRun() const { return syncsRun_.load(std::memory_order_relaxed); }
    std::uint64_t checkpointsRun() const { return checkpointsRun_.load(std::memory_order_relaxed); }

private:
    static int onCommit(void* self, sqlite3* connection, const char* database, int frames);
    void schedule();
    void step();
    // Copies the log into the database file; true when the whole log was
    // copied (and with it synced).
    bool checkpoint();
    // Checkpoints, and when the whole log was copied starts it again.
    void checkpointAndStartAgain();
    void startLogAgain();
    void syncLog();

    std::unique_ptr<SqliteConnection> connection_;
    std::unique_ptr<SqliteConnection> reader_;  // holds the log's pages in use across a checkpoint
    StoreWriteLock& writeLock_;
    std::atomic<int> checkpointFrames_;
    std::atomic<int> logFrames_{0};
    std::atomic<bool> unsynced_{false};
    std::atomic<bool> scheduled_{false};
    std::atomic<std::uint64_t> syncsRun_{0};
    std::atomic<std::uint64_t> checkpointsRun_{0};
    // What afterSync was asked to run after the next step's sync.
    std::mutex waitingMutex_;
    std::vector<std::function<void()>> waiting_;
    // Last: goes first, running what is queued while the rest still stands.
    SerialExecutor executor_{"store-durability"};
};

}  // namespace tolvane
