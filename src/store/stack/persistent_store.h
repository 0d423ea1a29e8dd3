#pragma once
// The SQLite file behind every context of one stack: opens and migrates it,
// lends connections to contexts (each used by one thread at a time), reads
// rows and writes a context's changes in one transaction. Saves are written
// one after another, and each save's notice is handed on before the next
// save may start, so every context receives notices in commit order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/stack/entity_description.h"
#include "store/stack/fetch_request.h"
#include "store/stack/sqlite_connection.h"
#include "store/stack/store_write_lock.h"
#include "store/stack/wal_durability.h"

namespace tolvane {

class PersistentStore {
public:
    // Opens (creating) the store file: WAL journal, foreign keys on, a busy
    // time-out, full sync, the log checkpointed off the saving threads
    // (wal_durability.h); migrates the schema to the model's version, one
    // step per version in PRAGMA user_version; checks that every entity's
    // columns exist. Throws StoreError naming the file and SQLite's message.
    static std::shared_ptr<PersistentStore> open(const std::filesystem::path& file, const ObjectModel& model);

    const ObjectModel& model() const { return model_; }
    const std::filesystem::path& file() const { return file_; }

    struct Row {
        std::int64_t key = 0;
        std::vector<StoredValue> values;
    };
    // Rows of the request's entity meeting its conditions, by id, at most
    // `limit` (0: all).
    std::vector<Row> select(const FetchRequest& request, std::size_t limit);
    // The first `limit` rows (0: all) meeting the conditions in the
    // request's sort order, ties by id; the sort runs in SQLite, over an
    // index where one fits, so only those rows are read.
    std::vector<Row> selectFirst(const FetchRequest& request, std::size_t limit);
    // The ids of those rows, by id, without reading their values.
    std::vector<std::int64_t> selectKeys(const FetchRequest& request);
    // Which of `keys` are rows meeting the conditions, by id (a context asks
    // this of the rows it holds unsaved changes to).
    std::vector<std::int64_t> selectKeysAmong(const FetchRequest& request, const std::vector<std::int64_t>& keys);
    // The distinct values of one property among the rows meeting the
    // request's conditions, in SQLite's order (NULL first).
    std::vector<StoredValue> selectDistinct(const FetchRequest& request, std::size_t property);
    // How many rows meet the request's conditions, counted by SQLite; at
    // most `limit` (0: all), so that asking whether any row does stops at
    // the first.
    std::size_t count(const FetchRequest& request, std::size_t limit = 0);
    std::optional<Row> selectByKey(const EntityDescription& entity, std::int64_t key);
    // A tally the schema's triggers keep of an entity's rows: table `table`
    // of ("group", "value", "rows"), one line per group and value with how
    // many rows hold them. The rows per value, of one group or summed over
    // all: one read per line, however many rows are counted.
    std::vector<std::pair<std::int64_t, std::int64_t>> tally(const std::string& table,
                                                             std::optional<std::int64_t> group);

    // To-one values may hold temporary (negative) keys of objects inserted in
    // the same change set; they are written as the rows' new ids.
    struct Insert {
        const EntityDescription* entity;
        std::int64_t temporaryKey;
        std::vector<StoredValue> values;
    };
    struct Update {
        const EntityDescription* entity;
        std::int64_t key;
        std::vector<std::pair<std::size_t, StoredValue>> values;
    };
    struct Delete {
        const EntityDescription* entity;
        std::int64_t key;
    };
    struct ChangeSet {
        std::vector<Insert> inserts;  // targets before the rows that point at them, where possible
        std::vector<Update> updates;
        std::vector<Delete> deletes;
    };
    using KeyMap = std::unordered_map<std::int64_t, std::int64_t>;  // temporary -> permanent

    // A row whose to-one the foreign keys cleared.
    struct Cleared {
        const EntityDescription* entity;
        std::int64_t key;
        std::size_t property;
    };
    struct Committed {
        KeyMap keys;
        // What the foreign keys deleted or cleared along with the change
        // set's deletes without the change set naming it: rows that another
        // context stored after this one applied its delete rules.
        std::vector<Delete> knockOnDeletes;
        std::vector<Cleared> knockOnCleared;
    };
    // Asked inside the transaction, once it holds the store's write lock and
    // before anything is written: what it reads of the store (through any
    // connection) is the latest committed state, and no other save can
    // commit until this one ends. It must not save. False: nothing is written.
    using Precondition = std::function<bool()>;

    // Writes the change set in one transaction. After the commit and before
    // the next save may begin, calls `committed`. Throws StoreError (after
    // rolling back) when anything fails, including the precondition; then
    // nothing is written and `committed` is not called. Returns what was
    // committed, or nothing when the precondition refused.
    // Without `syncToDisk` the commit does not wait for the disk: the
    // write-ahead log holds it through a crash of the process, and the
    // store's background step syncs it shortly after (wal_durability.h).
    std::optional<Committed> commit(const ChangeSet& changes, const std::function<void(Committed&)>& committed,
                                    const Precondition& precondition = {}, bool syncToDisk = true);

    // Holds the store's write lock for the caller's turn (its saves take it
    // again) when no other thread holds it; otherwise an empty lock, and
    // `whenFree` runs once it is let go (StoreWriteLock::tryLock). For a
    // thread that must not wait for the disk: the log being started again
    // holds the lock through a sync.
    std::unique_lock<StoreWriteLock> tryHoldWrites(std::function<void()> whenFree);

    // Waits until every commit that returned before the call is on disk.
    void makeDurable() { durability_->makeDurable(); }
    // Closing: copies the whole log into the database file and empties the
    // log (a checkpoint in SQLite's TRUNCATE mode), so the store is one file
    // again and the next open needs no more disk than its saves. Waits for
    // the disk and for the store's write lock. False (logged) when a reader
    // kept part of the log; the next open tries again.
    bool checkpointAndTruncateLog();
    // The program's end: as checkpointAndTruncateLog, and the write lock
    // stays with the caller, so no save of a thread still running (a scan,
    // a transfer's end) writes into the emptied log before the process
    // ends; such a save waits. Holding it, the caller saves nothing more.
    std::unique_lock<StoreWriteLock> checkpointAndHoldWrites();
    WalDurability& durability() { return *durability_; }

    // Runs `work` on a connection of the pool (tests and tools).
    void withConnection(const std::function<void(SqliteConnection&)>& work);

    // How many rows (with their values) and bare ids the store has read
    // since it was opened: what a fetch costs, for tests and benches.
    std::uint64_t rowsRead() const { return rowsRead_.load(std::memory_order_relaxed); }
    std::uint64_t keysRead() const { return keysRead_.load(std::memory_order_relaxed); }
    // Of those rows, the ones read one by one by their id (an object a
    // context asked for that it did not hold).
    std::uint64_t rowsReadByKey() const { return rowsReadByKey_.load(std::memory_order_relaxed); }
    // The steps SQLite ran for the store's statements (rows and index
    // entries visited, counts too), as connections come back to the pool.
    std::uint64_t stepsRun() const { return stepsRun_.load(std::memory_order_relaxed); }
    // The statements SQLite compiled for the store's connections (a text
    // run for the first time on a connection, or one run without being kept
    // prepared), as connections come back to the pool.
    std::uint64_t statementsCompiled() const { return statementsCompiled_.load(std::memory_order_relaxed); }
    // The statements the store ran to answer fetches (for their rows or
    // ids; a long isIn list is several): how often a caller asks, not what
    // each answer costs.
    std::uint64_t queriesRun() const { return queriesRun_.load(std::memory_order_relaxed); }

    PersistentStore(std::filesystem::path file, const ObjectModel& model);
    ~PersistentStore();
    PersistentStore(const PersistentStore&) = delete;
    PersistentStore& operator=(const PersistentStore&) = delete;

private:
    class Lease;
    std::unique_ptr<SqliteConnection> acquire();
    void release(std::unique_ptr<SqliteConnection> connection);
    std::unique_ptr<SqliteConnection> openConnection();
    void migrate(SqliteConnection& connection);
    // Inside commit, before the deletes run: the rows their foreign keys
    // will delete or clear that the change set does not name.
    void collectKnockOnEffects(SqliteConnection& connection, const ChangeSet& changes, Committed& result);
    void checkColumns(SqliteConnection& connection);
    static bool checkpointAndTruncate(SqliteConnection& connection, const std::filesystem::path& file);

    std::filesystem::path file_;
    const ObjectModel& model_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<SqliteConnection>> idle_;
    StoreWriteLock writeLock_;
    std::atomic<std::uint64_t> rowsRead_{0};
    std::atomic<std::uint64_t> keysRead_{0};
    std::atomic<std::uint64_t> rowsReadByKey_{0};
    std::atomic<std::uint64_t> stepsRun_{0};
    std::atomic<std::uint64_t> statementsCompiled_{0};
    std::atomic<std::uint64_t> queriesRun_{0};
    // After the connections and the write lock: it goes first.
    std::unique_ptr<WalDurability> durability_;
};

}  // namespace tolvane
