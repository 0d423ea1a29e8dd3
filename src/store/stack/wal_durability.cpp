#include "store/stack/wal_durability.h"

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

WalDurability::WalDurability(std::unique_ptr<SqliteConnection> connection, std::unique_ptr<SqliteConnection> reader,
                             StoreWriteLock& writeLock, int checkpointFrames)
    : connection_(std::move(connection)),
      reader_(std::move(reader)),
      writeLock_(writeLock),
      checkpointFrames_(checkpointFrames) {
    // Its own tiny write needs no sync of its own (it changes nothing); its
    // checkpoints still sync the log before copying and the file after.
    connection_->execute("PRAGMA synchronous = NORMAL");
    sqlite3_wal_autocheckpoint(connection_->handle(), 0);
    sqlite3_wal_autocheckpoint(reader_->handle(), 0);
}

WalDurability::~WalDurability() = default;

void WalDurability::watch(sqlite3* connection) { sqlite3_wal_hook(connection, &WalDurability::onCommit, this); }

int WalDurability::onCommit(void* self, sqlite3*, const char*, int frames) {
    auto& durability = *static_cast<WalDurability*>(self);
    durability.logFrames_.store(frames, std::memory_order_relaxed);
    if (frames >= durability.checkpointFrames_.load(std::memory_order_relaxed)) durability.schedule();
    return SQLITE_OK;
}

void WalDurability::unsyncedCommitted() {
    unsynced_.store(true, std::memory_order_release);
    schedule();
}

void WalDurability::schedule() {
    // One step queued at a time: commits made before it starts share it.
    if (scheduled_.exchange(true, std::memory_order_acq_rel)) return;
    executor_.async([this] { step(); });
}

void WalDurability::makeDurable() { executor_.sync([this] { step(); }); }

void WalDurability::afterSync(std::function<void()> then) {
    {
        std::lock_guard lock(waitingMutex_);
        waiting_.push_back(std::move(then));
    }
    // The caller's commit set the flag before this call. The step that
    // takes `then` reads the flag after taking it: set, that step syncs;
    // cleared, a step that cleared it after the commit is syncing it and
    // ends before the next one starts.
    schedule();
}

void WalDurability::step() {
    scheduled_.store(false, std::memory_order_release);
    std::vector<std::function<void()>> then;
    {
        std::lock_guard lock(waitingMutex_);
        then.swap(waiting_);
    }
    // Cleared before the disk is asked: a commit returning from here on
    // sets it again and queues the next step.
    bool needsSync = unsynced_.exchange(false, std::memory_order_acq_rel);
    if (logFrames_.load(std::memory_order_relaxed) >= checkpointFrames_.load(std::memory_order_relaxed)) {
        checkpointAndStartAgain();
    }
    // Also when the checkpoint copied it all: the saves since are not in it.
    if (needsSync) syncLog();
    for (auto& work : then) work();
}

void WalDurability::checkpointAndStartAgain() {
    // A read begun now uses the log's last page and keeps any save from
    // writing the log from its start (and syncing its header) until it ends.
    bool reading = false;
    try {
        reader_->execute("BEGIN");
        reading = true;
        (void)reader_->pragmaInt("user_version");
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::app, "Reading the store before a checkpoint failed: {}", error.what());
    }
    const auto endRead = [&] {
        if (reading) sqlite3_exec(reader_->handle(), "COMMIT", nullptr, nullptr, nullptr);
        reading = false;
    };
    if (!checkpoint()) {
        endRead();
        return;
    }
    // Copied up to the read's page: what was saved since is copied under
    // the write lock (a few pages), then the log starts again from here.
    std::lock_guard writing(writeLock_);
    endRead();
    if (checkpoint()) startLogAgain();
}

bool WalDurability::checkpoint() {
    int logged = 0;
    int copied = 0;
    // Passive: never waits for a save, nor makes one wait. A reader of an
    // older state keeps the pages after it in the log for the next step.
    const int code = sqlite3_wal_checkpoint_v2(connection_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &logged,
                                               &copied);
    if (code != SQLITE_OK) {
        TNLogger::shared().error(LogSystem::app, "Checkpointing the store's log failed: {}",
                                 connection_->describeError("checkpoint"));
        return false;
    }
    checkpointsRun_.fetch_add(1, std::memory_order_relaxed);
    return logged > 0 && logged == copied;
}

void WalDurability::startLogAgain() {
    // The whole log is in the database file: this commit writes the log
    // from its start and syncs its new header first. Called holding the
    // store's write lock.
    try {
        connection_->execute("BEGIN IMMEDIATE");
        try {
            const auto version = connection_->pragmaInt("user_version");
            // The same value: a write of one page that changes nothing.
            connection_->execute("PRAGMA user_version = " + std::to_string(version));
            connection_->execute("COMMIT");
        } catch (...) {
            sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        logFrames_.store(0, std::memory_order_relaxed);
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::app, "Starting the store's log again failed: {}", error.what());
    }
}

void WalDurability::syncLog() {
    sqlite3_file* log = nullptr;
    const auto lookUp = [&] {
        log = nullptr;
        sqlite3_file_control(connection_->handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
        return log != nullptr && log->pMethods != nullptr;
    };
    // The connection opens the log with its first read.
    if (!lookUp()) {
        try {
            (void)connection_->pragmaInt("schema_version");
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::app, "Reading the store to sync its log failed: {}", error.what());
            return;
        }
        if (!lookUp()) {
            TNLogger::shared().error(LogSystem::app, "The store's log could not be synced: it is not open");
            return;
        }
    }
    const int code = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (code != SQLITE_OK) {
        TNLogger::shared().error(LogSystem::app, "Syncing the store's log failed: {}", sqlite3_errstr(code));
        return;
    }
    syncsRun_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tolvane
