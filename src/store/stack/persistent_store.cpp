/*
 * Runs every read and write of the object store against one SQLite file in WAL mode, through a
 * small pool of connections. open creates the file owner-only, switches it to WAL, empties a
 * leftover log, attaches the durability object, migrates the schema and checks its columns; after
 * that each read leases a connection for one query and gives it back through the Lease guard. The
 * select family splits long IN lists into disjoint parts, queries each part, merges the results
 * back into order, and coerces each column to its property's kind. commit applies one change set
 * in a single immediate transaction under writeLock_, turns temporary keys into row ids, and
 * reports the deletes and cleared references that the foreign keys cause. Atomic counters tally
 * the queries run, the rows and keys read, and the steps and compilations each connection reports
 * when it is released.
 */
#include "store/stack/persistent_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {
// SQLite waits up to this many milliseconds (5 s) for a lock another connection holds before a
// statement fails as busy.
constexpr int kBusyTimeoutMilliseconds = 5000;
// At most this many released connections wait in the pool; a fifth connection released while four
// are idle is dropped instead of kept.
constexpr std::size_t kIdleConnectionsKept = 4;

// Coerces a column's value to the property's kind, so that in-memory
// comparisons see the types the model promises even in a damaged file.
StoredValue coerce(PropertyKind kind, StoredValue value) {
    // Example: an int16 column holding the text "7" reads as 0, a real column holding the integer
    // 3 reads as 3.0, and a to-one column holding 0 or -2 reads as absent, so only positive row
    // ids survive as references.
    switch (kind) {
        case PropertyKind::text:
            return std::holds_alternative<std::string>(value) ? std::move(value) : StoredValue{};
        case PropertyKind::int16:
        case PropertyKind::boolean:
            return std::holds_alternative<std::int64_t>(value) ? std::move(value) : StoredValue{std::int64_t{0}};
        case PropertyKind::real:
            if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
            return std::holds_alternative<double>(value) ? std::move(value) : StoredValue{0.0};
        case PropertyKind::date:
            if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
            return std::holds_alternative<double>(value) ? std::move(value) : StoredValue{};
        case PropertyKind::toOne:
            if (const auto* integer = std::get_if<std::int64_t>(&value); integer != nullptr && *integer > 0) {
                return value;
            }
            return StoredValue{};
    }
    // Reached only if kind holds a value outside the enumerators; such a value reads as absent.
    return StoredValue{};
}

// Column 0 is the row id and property i is column i + 1, so the statement must select the id first
// and then every property in the entity's order; the row holds one value per property.
PersistentStore::Row readRow(const EntityDescription& entity, const SqliteStatement& statement) {
    PersistentStore::Row row;
    row.key = statement.columnInt(0);
    row.values.reserve(entity.properties().size());
    for (std::size_t i = 0; i < entity.properties().size(); ++i) {
        row.values.push_back(coerce(entity.property(i).kind, statement.column(static_cast<int>(i) + 1)));
    }
    return row;
}

// Hands each row the statement yields to `take`. What was taken is counted
// in `counter` even when a later step fails (a read half done was still
// read), and the statement is reset for its next use either way.
template <typename Take>
void stepCounted(SqliteStatement& statement, std::atomic<std::uint64_t>& queries, std::atomic<std::uint64_t>& counter,
                 Take take) {
    // The query counts once even if it yields no rows or fails on its first step.
    queries.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t taken = 0;
    try {
        while (statement.step()) {
            take(statement);
            ++taken;
        }
    } catch (...) {
        counter.fetch_add(taken, std::memory_order_relaxed);
        statement.reset();
        throw;
    }
    counter.fetch_add(taken, std::memory_order_relaxed);
    statement.reset();
}
}  // namespace

class PersistentStore::Lease {
public:
    // The connection is taken in the constructor and given back in the destructor, so it returns
    // to the pool on every path, including an exception thrown by the work done with it.
    explicit Lease(PersistentStore& store) : store_(store), connection_(store.acquire()) {}
    ~Lease() { store_.release(std::move(connection_)); }
    SqliteConnection& operator*() { return *connection_; }
    SqliteConnection* operator->() { return connection_.get(); }

private:
    PersistentStore& store_;
    std::unique_ptr<SqliteConnection> connection_;
};

PersistentStore::PersistentStore(std::filesystem::path file, const ObjectModel& model)
    : file_(std::move(file)), model_(model) {}

PersistentStore::~PersistentStore() {
    // The idle connections outlive the durability object: their commit hook
    // must not call it any more.
    std::lock_guard lock(poolMutex_);
    for (const auto& connection : idle_) sqlite3_wal_hook(connection->handle(), nullptr, nullptr);
}

std::shared_ptr<PersistentStore> PersistentStore::open(const std::filesystem::path& file, const ObjectModel& model) {
    // The store holds the account's tree and the user's file paths: a new
    // one is the user's alone. SQLite gives its journal files the mode of
    // the store, so they follow.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An existing store fails with EEXIST and keeps its own mode; only a file created here gets
    // 0600, and any other failure ends the open. The descriptor is closed at once because SQLite
    // opens the file itself.
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        throw StoreError(fmt::format("{}: cannot create: {}", file.string(), std::strerror(errno)));
    }
    // The store is built before any connection so that openConnection can read file_; durability_
    // is still empty here, so the connections opened now are not watched by it.
    auto store = std::make_shared<PersistentStore>(file, model);
    auto connection = store->openConnection();
    const std::string mode = connection->pragmaText("journal_mode = WAL");
    if (mode != "wal") throw StoreError(fmt::format("{}: cannot switch to the WAL journal (got \"{}\")", file.string(), mode));
    // A log left large by the last run (one that ended without closing the
    // store, or a full disk) is copied into the database file and emptied
    // first: its saves would otherwise grow it further, and on a nearly full
    // disk they fail where copying it and starting it again frees its space.
    std::error_code sizeError;
    const auto logFile = std::filesystem::path(file.string() + "-wal");
    // A missing log sets sizeError and skips this step, as an empty log does; a failed checkpoint
    // is logged inside and does not stop the open.
    if (const auto logSize = std::filesystem::file_size(logFile, sizeError); !sizeError && logSize > 0) {
        (void)checkpointAndTruncate(*connection, file);
    }
    // The durability object gets two connections of its own, opened while durability_ is still
    // null, and shares writeLock_ with commit; from here on openConnection registers every new
    // connection with it.
    store->durability_ =
        std::make_unique<WalDurability>(store->openConnection(), store->openConnection(), store->writeLock_);
    // This first connection was opened before durability_ existed, so it is registered by hand
    // before it joins the pool.
    store->durability_->watch(connection->handle());
    // Migration runs before the column check, so the columns checked are those of the migrated
    // schema; if either throws, the connection and the store are destroyed with the exception.
    store->migrate(*connection);
    store->checkColumns(*connection);
    // The opening connection becomes the first idle one in the pool.
    store->release(std::move(connection));
    return store;
}

bool PersistentStore::checkpointAndTruncate(SqliteConnection& connection, const std::filesystem::path& file) {
    int logged = 0;
    int copied = 0;
    // TRUNCATE copies every logged frame into the database file and cuts the log to zero bytes,
    // waiting through the busy handler for other writers and for readers of older snapshots; a
    // non-OK code is logged and returns false.
    const int code = sqlite3_wal_checkpoint_v2(connection.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
    if (code != SQLITE_OK) {
        TNLogger::shared().error(LogSystem::app, "Copying the log of {} into it failed: {}", file.string(),
                                 connection.describeError("checkpoint"));
        return false;
    }
    return true;
}

bool PersistentStore::checkpointAndTruncateLog() {
    // The log is first made durable; the lock then keeps saves out while the checkpoint copies and
    // truncates it, and the pooled connection goes back whatever the result.
    durability_->makeDurable();
    // No save writes meanwhile; readers are waited for (the busy time-out).
    std::lock_guard writing(writeLock_);
    auto connection = acquire();
    const bool done = checkpointAndTruncate(*connection, file_);
    release(std::move(connection));
    return done;
}

// Unlike checkpointAndTruncateLog, the write lock is handed to the caller: saves stay blocked
// until the returned lock is released or destroyed, and a failed checkpoint is only logged, with
// the lock still held.
std::unique_lock<StoreWriteLock> PersistentStore::checkpointAndHoldWrites() {
    // The store's own thread syncs (and may start the log again, under the
    // write lock) before the lock is taken for good.
    durability_->makeDurable();
    std::unique_lock<StoreWriteLock> writing(writeLock_);
    auto connection = acquire();
    checkpointAndTruncate(*connection, file_);
    release(std::move(connection));
    return writing;
}

// The returned lock owns writeLock_ only when tryLock succeeded; otherwise it is deferred and
// owns_lock() is false, so callers must check it before assuming that writes are held. whenFree is
// passed to tryLock as given.
std::unique_lock<StoreWriteLock> PersistentStore::tryHoldWrites(std::function<void()> whenFree) {
    // defer_lock wraps the lock without taking it; adopt_lock on the next line takes over the lock
    // that tryLock already acquired, so it is released exactly once.
    if (!writeLock_.tryLock(std::move(whenFree))) return std::unique_lock<StoreWriteLock>(writeLock_, std::defer_lock);
    return std::unique_lock<StoreWriteLock>(writeLock_, std::adopt_lock);
}

std::unique_ptr<SqliteConnection> PersistentStore::openConnection() {
    auto connection = std::make_unique<SqliteConnection>(file_, true);
    sqlite3_busy_timeout(connection->handle(), kBusyTimeoutMilliseconds);
    // FULL is each connection's standing level; commit lowers it to NORMAL for a single call and
    // restores it afterwards.
    connection->execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
    if (connection->pragmaInt("foreign_keys") != 1) {
        throw StoreError(fmt::format("{}: this SQLite cannot enforce foreign keys", file_.string()));
    }
    // durability_ is null only while open is still building the store, and open registers its
    // first connection itself.
    if (durability_) durability_->watch(connection->handle());
    return connection;
}

void PersistentStore::migrate(SqliteConnection& connection) {
    // BEGIN IMMEDIATE takes the write lock before user_version is read, so two processes opening
    // the same file cannot both run the same steps.
    connection.execute("BEGIN IMMEDIATE");
    try {
        const auto current = connection.pragmaInt("user_version");
        const int target = model_.version();
        if (current > target) {
            throw NewerStoreError(fmt::format("{}: the store has schema version {}, newer than this program's {}",
                                         file_.string(), current, target));
        }
        // Steps run in the model's order, each followed by setting its user_version; with
        // user_version 3 and steps to versions 2, 3, 4 and 5, only 4 and 5 run. Any failure rolls
        // all of them back and leaves the version as it was.
        for (const auto& step : model_.migrations()) {
            if (step.toVersion <= current) continue;
            connection.execute(step.sql);
            // A pragma takes no bound parameter; the version is our own integer.
            connection.execute(fmt::format("PRAGMA user_version = {}", step.toVersion));
        }
        connection.execute("COMMIT");
    } catch (...) {
        // The rollback's own result is ignored so that the original exception is the one rethrown.
        sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void PersistentStore::checkColumns(SqliteConnection& connection) {
    // Extra columns in a table are allowed; only a property with no column of its name fails. A
    // missing table yields no rows, so it fails on its first property.
    for (const auto* entity : model_.entities()) {
        std::set<std::string> columns;
        // The table name is bound rather than spliced in, so the SQL text is the same for every
        // entity.
        auto& statement = connection.prepare("SELECT name FROM pragma_table_info(?)");
        statement.bind(1, StoredValue(entity->name()));
        while (statement.step()) {
            const auto value = statement.column(0);
            if (const auto* name = std::get_if<std::string>(&value)) columns.insert(*name);
        }
        // The reset comes before the next entity prepares the same text again.
        statement.reset();
        for (const auto& property : entity->properties()) {
            if (!columns.contains(property.name)) {
                throw StoreError(fmt::format("{}: table {} lacks the column {}", file_.string(), entity->name(),
                                             property.name));
            }
        }
    }
}

// The most recently released connection is taken first; a new one is opened outside poolMutex_, so
// other threads are not held up while it opens.
std::unique_ptr<SqliteConnection> PersistentStore::acquire() {
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    return openConnection();
}

void PersistentStore::release(std::unique_ptr<SqliteConnection> connection) {
    if (!connection) return;
    // The connection's counters are collected before the pool decides whether to keep it, so work
    // done on a dropped connection still counts.
    stepsRun_.fetch_add(connection->takeStepsRun(), std::memory_order_relaxed);
    statementsCompiled_.fetch_add(connection->takeStatementsCompiled(), std::memory_order_relaxed);
    std::lock_guard lock(poolMutex_);
    if (idle_.size() < kIdleConnectionsKept) idle_.push_back(std::move(connection));
}

// The connection goes back to the pool after work, even if work throws.
void PersistentStore::withConnection(const std::function<void(SqliteConnection&)>& work) {
    Lease lease(*this);
    work(*lease);
}

std::vector<PersistentStore::Row> PersistentStore::select(const FetchRequest& request, std::size_t limit) {
    // When the request's IN lists are long, splitLongInLists yields parts whose rows are disjoint;
    // an empty result means the request is queried as it stands.
    const auto parts = splitLongInLists(request);
    if (!parts.empty()) {
        // Disjoint slices: together they are the rows, put back in id order.
        std::vector<Row> rows;
        for (const auto& part : parts) {
            // Each part gets the whole limit: with limit 5 and two parts returning five rows each,
            // the ten rows are sorted by id and the first five kept, which are the first five of
            // the whole because each part held its own first five.
            auto slice = select(part, limit);
            rows.insert(rows.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
        }
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
        if (limit > 0 && rows.size() > limit) rows.resize(limit);
        return rows;
    }
    const auto filter = sqlFilter(request);
    // A limit of 0 reads every matching row; the limit is written into the SQL text, so each
    // distinct limit compiles its own statement.
    std::string sql = request.entity->selectSQL() + filter.clause + " ORDER BY \"id\"";
    if (limit > 0) sql += " LIMIT " + std::to_string(limit);
    Lease lease(*this);
    auto& statement = lease->prepare(sql);
    int index = 1;
    for (const auto& parameter : filter.parameters) statement.bind(index++, parameter);
    std::vector<Row> rows;
    // rowsRead_ grows by each row read, and queriesRun_ by one for each statement, including each
    // part of a split request.
    stepCounted(statement, queriesRun_, rowsRead_, [&](const SqliteStatement& row) { rows.push_back(readRow(*request.entity, row)); });
    return rows;
}

std::vector<PersistentStore::Row> PersistentStore::selectFirst(const FetchRequest& request, std::size_t limit) {
    // With no sort descriptors, id order is the order wanted, so the select path serves.
    if (request.sort.empty()) return select(request, limit);
    const auto parts = splitLongInLists(request);
    if (!parts.empty()) {
        // Disjoint slices, each already in order: their first rows together
        // hold the first rows of all.
        std::vector<Row> rows;
        for (const auto& part : parts) {
            auto slice = selectFirst(part, limit);
            rows.insert(rows.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
        }
        // Merge order: the descriptors are compared in turn with storedValueLess, the first that
        // differs decides by its direction, and ties fall back to the row id, so two rows equal on
        // every sort key come out lower id first.
        std::sort(rows.begin(), rows.end(), [&request](const Row& a, const Row& b) {
            for (const auto& descriptor : request.sort) {
                const auto& left = a.values[descriptor.property];
                const auto& right = b.values[descriptor.property];
                if (storedValueLess(left, right)) return descriptor.ascending;
                if (storedValueLess(right, left)) return !descriptor.ascending;
            }
            return a.key < b.key;
        });
        if (limit > 0 && rows.size() > limit) rows.resize(limit);
        return rows;
    }
    const auto filter = sqlFilter(request);
    // The limit is bound, so every limit shares one prepared statement.
    std::string sql = request.entity->selectSQL() + filter.clause + sqlOrderBy(request);
    if (limit > 0) sql += " LIMIT ?";
    Lease lease(*this);
    auto& statement = lease->prepare(sql);
    int index = 1;
    for (const auto& parameter : filter.parameters) statement.bind(index++, parameter);
    // The size_t limit is clamped to INT64_MAX before binding, because SQLite parameters are
    // signed 64-bit.
    if (limit > 0) statement.bind(index, StoredValue(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))));
    std::vector<Row> rows;
    stepCounted(statement, queriesRun_, rowsRead_, [&](const SqliteStatement& row) { rows.push_back(readRow(*request.entity, row)); });
    return rows;
}

// Returns, sorted ascending, those of keys whose rows exist and meet the request; keys without
// such a row are left out, and an empty keys list runs no query.
std::vector<std::int64_t> PersistentStore::selectKeysAmong(const FetchRequest& request,
                                                           const std::vector<std::int64_t>& keys) {
    std::vector<std::int64_t> found;
    if (keys.empty()) return found;
    const auto parts = splitLongInLists(request);
    if (!parts.empty()) {
        for (const auto& part : parts) {
            // Each part is asked about all of keys; the parts' answers are disjoint and are merged
            // and then sorted.
            const auto slice = selectKeysAmong(part, keys);
            found.insert(found.end(), slice.begin(), slice.end());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    const auto filter = sqlFilter(request);
    Lease lease(*this);
    // Keys go in slices of kMaxInListValues, one query per slice: writing N for that constant, 2N
    // + 1 keys take three queries, of N, N and 1 values.
    for (std::size_t start = 0; start < keys.size(); start += kMaxInListValues) {
        const auto end = std::min(keys.size(), start + kMaxInListValues);
        std::vector<StoredValue> slice;
        slice.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) slice.emplace_back(keys[i]);
        // Each slice starts from a fresh copy of the filter's parameters, and sqlInListTerm
        // appends the slice's values after them, matching the order of the placeholders in the
        // SQL.
        auto parameters = filter.parameters;
        const std::string term = sqlInListTerm("\"id\"", slice, parameters);
        // Looked up by id, never through an index of a condition: over the
        // gallery's or the status's index SQLite would walk every row that
        // meets it, and this asks about a few rows of a long queue.
        const std::string sql = "SELECT \"id\" FROM " + quoteIdentifier(request.entity->name()) + " NOT INDEXED" +
                                filter.clause + (filter.clause.empty() ? " WHERE " : " AND ") + term;
        auto& statement = lease->prepare(sql);
        int index = 1;
        for (const auto& parameter : parameters) statement.bind(index++, parameter);
        // Rows from different slices arrive in no guaranteed order, hence the final sort.
        stepCounted(statement, queriesRun_, keysRead_, [&](const SqliteStatement& row) { found.push_back(row.columnInt(0)); });
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Returns the ids of all matching rows in ascending order.
std::vector<std::int64_t> PersistentStore::selectKeys(const FetchRequest& request) {
    const auto parts = splitLongInLists(request);
    if (!parts.empty()) {
        std::vector<std::int64_t> keys;
        for (const auto& part : parts) {
            const auto slice = selectKeys(part);
            keys.insert(keys.end(), slice.begin(), slice.end());
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    const auto filter = sqlFilter(request);
    Lease lease(*this);
    auto& statement =
        lease->prepare("SELECT \"id\" FROM " + quoteIdentifier(request.entity->name()) + filter.clause + " ORDER BY \"id\"");
    int index = 1;
    for (const auto& parameter : filter.parameters) statement.bind(index++, parameter);
    std::vector<std::int64_t> keys;
    stepCounted(statement, queriesRun_, keysRead_, [&](const SqliteStatement& row) { keys.push_back(row.columnInt(0)); });
    return keys;
}

// Returns each distinct value of the property among the matching rows, sorted by storedValueLess;
// the same value found in different parts is merged into one by the sort and unique.
std::vector<StoredValue> PersistentStore::selectDistinct(const FetchRequest& request, std::size_t property) {
    const auto parts = splitLongInLists(request);
    if (!parts.empty()) {
        std::vector<StoredValue> values;
        for (const auto& part : parts) {
            auto slice = selectDistinct(part, property);
            values.insert(values.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
        }
        std::sort(values.begin(), values.end(), storedValueLess);
        values.erase(std::unique(values.begin(), values.end()), values.end());
        return values;
    }
    // One value at a time, each the least above the last: over an index
    // that leads with the column, a step is one seek, so K values cost K
    // seeks however many rows hold them.
    const auto filter = sqlFilter(request);
    const std::string column = quoteIdentifier(request.entity->property(property).name);
    const std::string base = "SELECT " + column + " FROM " + quoteIdentifier(request.entity->name()) + filter.clause +
                             (filter.clause.empty() ? " WHERE " : " AND ");
    const std::string tail = " ORDER BY " + column + " LIMIT 1";
    Lease lease(*this);
    std::vector<StoredValue> values;
    std::optional<StoredValue> last;
    for (;;) {
        // On the first pass "1" lets the smallest value come back, which is NULL when any matching
        // row has none, since SQLite sorts NULL first. After NULL comes the least non-null value,
        // and after any other value the least one above it. Example: rows holding NULL, "a", "a",
        // "b" take four queries, giving NULL, "a", "b" and then nothing.
        const std::string after = !last ? "1" : isNull(*last) ? column + " IS NOT NULL" : column + " > ?";
        auto& statement = lease->prepare(base + after + tail);
        int index = 1;
        for (const auto& parameter : filter.parameters) statement.bind(index++, parameter);
        // The bound value is the column's raw value from before coercion, so the comparison
        // follows SQLite's own order for the stored type.
        if (last && !isNull(*last)) statement.bind(index, *last);
        std::optional<StoredValue> next;
        try {
            if (statement.step()) next = statement.column(0);
        } catch (...) {
            statement.reset();
            throw;
        }
        statement.reset();
        if (!next) break;
        // keysRead_ counts one for each distinct value found, not one for each row.
        keysRead_.fetch_add(1, std::memory_order_relaxed);
        // The value kept is coerced to the property's kind, while the raw value steers the next
        // query.
        values.push_back(coerce(request.entity->property(property).kind, *next));
        last = std::move(next);
    }
    return values;
}

// With limit > 0 the count stops at limit: the inner LIMIT ends the scan early, and across parts
// the sum is cut to limit as soon as it reaches it, so limit 10 with parts of 6 and 7 gives 10
// without counting any further parts.
std::size_t PersistentStore::count(const FetchRequest& request, std::size_t limit) {
    const auto parts = splitLongInLists(request);
    if (!parts.empty()) {
        std::size_t total = 0;
        for (const auto& part : parts) {
            total += count(part, limit);
            if (limit > 0 && total >= limit) return limit;
        }
        return total;
    }
    const auto filter = sqlFilter(request);
    Lease lease(*this);
    const std::string table = quoteIdentifier(request.entity->name());
    auto& statement = lease->prepare(limit > 0 ? "SELECT COUNT(*) FROM (SELECT 1 FROM " + table + filter.clause + " LIMIT ?)"
                                               : "SELECT COUNT(*) FROM " + table + filter.clause);
    int index = 1;
    for (const auto& parameter : filter.parameters) statement.bind(index++, parameter);
    if (limit > 0) statement.bind(index, StoredValue(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))));
    std::int64_t total = 0;
    try {
        if (statement.step()) total = statement.columnInt(0);
    } catch (...) {
        statement.reset();
        throw;
    }
    statement.reset();
    // A negative count read back is taken as 0 before the conversion to size_t.
    return static_cast<std::size_t>(std::max<std::int64_t>(total, 0));
}

// Sums the "rows" column for each distinct "value" of the named table, optionally only where
// "group" equals group; each line is a pair of value and sum. With no ORDER BY, the lines come in
// whatever order SQLite yields them.
std::vector<std::pair<std::int64_t, std::int64_t>> PersistentStore::tally(const std::string& table,
                                                                          std::optional<std::int64_t> group) {
    Lease lease(*this);
    auto& statement = lease->prepare(
        "SELECT \"value\", SUM(\"rows\") FROM " + quoteIdentifier(table) +
        (group ? " WHERE \"group\" = ?" : "") + " GROUP BY \"value\"");
    if (group) statement.bind(1, StoredValue(*group));
    std::vector<std::pair<std::int64_t, std::int64_t>> lines;
    try {
        while (statement.step()) lines.emplace_back(statement.columnInt(0), statement.columnInt(1));
    } catch (...) {
        statement.reset();
        throw;
    }
    statement.reset();
    return lines;
}

// Looks the row up by its id and returns absent when no row has it; only a found row counts toward
// rowsRead_ and rowsReadByKey_.
std::optional<PersistentStore::Row> PersistentStore::selectByKey(const EntityDescription& entity, std::int64_t key) {
    Lease lease(*this);
    auto& statement = lease->prepare(entity.selectSQL() + " WHERE \"id\" = ?");
    statement.bind(1, StoredValue(key));
    std::optional<Row> row;
    try {
        if (statement.step()) row = readRow(entity, statement);
    } catch (...) {
        statement.reset();
        throw;
    }
    if (row) {
        rowsRead_.fetch_add(1, std::memory_order_relaxed);
        rowsReadByKey_.fetch_add(1, std::memory_order_relaxed);
    }
    statement.reset();
    return row;
}

// Walks depth first through everything the change set's deletes reach via incoming to-one
// references. It uses the commit's connection and transaction and runs before the DELETE
// statements, while the referring rows still exist.
void PersistentStore::collectKnockOnEffects(SqliteConnection& connection, const ChangeSet& changes,
                                            Committed& result) {
    if (changes.deletes.empty()) return;
    // going holds each row known to be deleted and is seeded with the change set's own deletes, so
    // each row is visited once even when references form a cycle, and explicitly deleted rows are
    // never reported as knock-on deletes.
    std::set<std::pair<const EntityDescription*, std::int64_t>> going;
    std::vector<Delete> toVisit;  // an explicit stack: a chain of folders can be long
    for (const auto& removal : changes.deletes) {
        if (going.emplace(removal.entity, removal.key).second) toVisit.push_back(removal);
    }
    // One SQL text per source entity and property, built on first use and reused for every deleted
    // row it is asked about.
    std::map<std::pair<const EntityDescription*, std::size_t>, std::string> referrersSQL;
    std::vector<Cleared> cleared;
    std::vector<std::int64_t> referrers;
    while (!toVisit.empty()) {
        const Delete removal = toVisit.back();
        toVisit.pop_back();
        for (const auto& incoming : model_.incoming(*removal.entity)) {
            const auto& property = incoming.source->property(incoming.property);
            auto& sql = referrersSQL[{incoming.source, incoming.property}];
            if (sql.empty()) {
                sql = "SELECT \"id\" FROM " + quoteIdentifier(incoming.source->name()) + " WHERE " +
                      quoteIdentifier(property.name) + " = ?";
            }
            auto& statement = connection.prepare(sql);
            statement.bind(1, StoredValue(removal.key));
            referrers.clear();
            try {
                while (statement.step()) referrers.push_back(statement.columnInt(0));
            } catch (...) {
                statement.reset();
                throw;
            }
            statement.reset();
            for (const auto key : referrers) {
                // A cascading reference makes the referrer a deletion in turn and visits it; any
                // other rule only clears the reference. Example: deleting A, where B cascades from
                // A and C refers to B without cascade, reports B as a knock-on delete and C as
                // cleared.
                if (property.onTargetDeleted == DeleteRule::cascade) {
                    if (going.emplace(incoming.source, key).second) {
                        toVisit.push_back({incoming.source, key});
                        result.knockOnDeletes.push_back({incoming.source, key});
                    }
                } else {
                    cleared.push_back({incoming.source, key, incoming.property});
                }
            }
        }
    }
    // A row that is both cleared and deleted is reported only as deleted; this filter runs after
    // the walk because the row's deletion may be found after its clearing.
    for (const auto& row : cleared) {
        if (!going.contains({row.entity, row.key})) result.knockOnCleared.push_back(row);
    }
}

// Applies a change set atomically, in the order inserts, fixups, updates, knock-on collection and
// deletes, within one immediate transaction. It returns nullopt, with nothing written and
// committed not called, when precondition answers false; otherwise it passes the result to
// committed and then returns it.
std::optional<PersistentStore::Committed> PersistentStore::commit(const ChangeSet& changes,
                                                                  const std::function<void(Committed&)>& committed,
                                                                  const Precondition& precondition,
                                                                  bool syncToDisk) {
    // writeLock_ is held from before BEGIN until the return, so no other save or checkpoint
    // through this store can start until the committed callback has finished.
    std::lock_guard writing(writeLock_);
    Lease lease(*this);
    SqliteConnection& connection = *lease;
    // The statements every commit runs stay prepared on the connection: the
    // drain commits on the main thread several times per file, and compiling
    // them each time cost as much as the rows' own updates.
    const auto runKept = [&connection](const char* sql) {
        auto& statement = connection.prepare(sql);
        statement.run();
        statement.reset();
    };
    // The connection goes back to the pool synced, whatever happens below.
    struct SyncLevel {
        SqliteConnection& connection;
        bool lowered;
        // The destructor restores FULL on every exit, including the early return and an exception;
        // if the kept statement fails, sqlite3_exec tries once more and its result is ignored.
        ~SyncLevel() {
            if (!lowered) return;
            try {
                auto& statement = connection.prepare("PRAGMA synchronous = FULL");
                statement.run();
                statement.reset();
            } catch (const std::exception&) {
                sqlite3_exec(connection.handle(), "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
            }
        }
    } syncLevel{connection, !syncToDisk};
    // In WAL mode NORMAL skips the sync at each commit; after a successful commit,
    // unsyncedCommitted tells durability_ that such a commit exists.
    if (!syncToDisk) runKept("PRAGMA synchronous = NORMAL");
    Committed result;
    KeyMap& keys = result.keys;
    // IMMEDIATE takes SQLite's write lock at the start, so the precondition is checked against a
    // state that no other writer can change before COMMIT.
    runKept("BEGIN IMMEDIATE");
    try {
        if (precondition && !precondition()) {
            sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            return std::nullopt;
        }
        // References to rows inserted later in this set (only in a cycle)
        // are written once those rows have ids.
        struct Fixup {
            const EntityDescription* entity;
            std::int64_t temporaryKey;
            std::size_t property;
            std::int64_t targetTemporaryKey;
        };
        std::vector<Fixup> fixups;
        // resolve maps a negative key to the row id its insert received; non-negative integers and
        // non-integers pass unchanged. A temporary key that has no insert yet binds NULL and sets
        // unresolved.
        auto resolve = [&keys](const StoredValue& value, bool& unresolved) -> StoredValue {
            unresolved = false;
            const auto* key = std::get_if<std::int64_t>(&value);
            if (key == nullptr || *key >= 0) return value;
            const auto found = keys.find(*key);
            if (found != keys.end()) return StoredValue(found->second);
            unresolved = true;
            return StoredValue{};
        };

        // Inserts run in the change set's order. Example: if B (temporary key -2) is inserted
        // before A (-1) and A refers to B, A's column gets B's id at once; if B also refers to A,
        // B's column is written as NULL and then set by a fixup once A has its id.
        for (const auto& insert : changes.inserts) {
            auto& statement = connection.prepare(insert.entity->insertSQL());
            for (std::size_t i = 0; i < insert.values.size(); ++i) {
                const auto& value = insert.values[i];
                if (insert.entity->property(i).kind == PropertyKind::toOne) {
                    bool unresolved = false;
                    statement.bind(static_cast<int>(i) + 1, resolve(value, unresolved));
                    if (unresolved) {
                        fixups.push_back({insert.entity, insert.temporaryKey, i, std::get<std::int64_t>(value)});
                    }
                } else {
                    statement.bindBorrowed(static_cast<int>(i) + 1, value);  // the change set outlives the step
                }
            }
            statement.run();
            // lastInsertRowid is the id SQLite gave the row just inserted; mapping the temporary
            // key to it lets later rows, fixups and updates refer to that row, and the caller
            // receives the map in result.keys.
            keys[insert.temporaryKey] = connection.lastInsertRowid();
        }
        for (const auto& fixup : fixups) {
            const auto target = keys.find(fixup.targetTemporaryKey);
            // A fixup whose target no insert in this set has mapped fails the whole save, which
            // rolls back.
            if (target == keys.end()) {
                throw StoreError(fmt::format("{}: a {} refers to an object that is not being saved", file_.string(),
                                             fixup.entity->name()));
            }
            auto& statement = connection.prepare("UPDATE " + quoteIdentifier(fixup.entity->name()) + " SET " +
                                                 quoteIdentifier(fixup.entity->property(fixup.property).name) +
                                                 " = ? WHERE \"id\" = ?");
            statement.bind(1, StoredValue(target->second));
            statement.bind(2, StoredValue(keys.at(fixup.temporaryKey)));
            statement.run();
        }
        // Each update sets only the listed properties of one row, and an update with none is
        // skipped; a temporary key that no insert in this set mapped fails the save.
        for (const auto& update : changes.updates) {
            if (update.values.empty()) continue;
            std::string sql = "UPDATE " + quoteIdentifier(update.entity->name()) + " SET ";
            for (std::size_t i = 0; i < update.values.size(); ++i) {
                if (i > 0) sql += ", ";
                sql += quoteIdentifier(update.entity->property(update.values[i].first).name) + " = ?";
            }
            sql += " WHERE \"id\" = ?";
            auto& statement = connection.prepare(sql);
            int index = 1;
            for (const auto& [property, value] : update.values) {
                bool unresolved = false;
                statement.bind(index++, resolve(value, unresolved));
                if (unresolved) {
                    throw StoreError(fmt::format("{}: a {} refers to an object that is not being saved",
                                                 file_.string(), update.entity->name()));
                }
            }
            statement.bind(index, StoredValue(update.key));
            statement.run();
        }
        // The foreign keys delete and clear what refers to the deleted rows;
        // what the change set does not name is reported with it.
        collectKnockOnEffects(connection, changes, result);
        // Deletes come last, so the walk above saw the references intact; SQLite's foreign keys
        // then remove or clear the referrers within the same transaction.
        for (const auto& removal : changes.deletes) {
            auto& statement = connection.prepare(removal.entity->deleteSQL());
            statement.bind(1, StoredValue(removal.key));
            statement.run();
        }
        runKept("COMMIT");
    } catch (...) {
        sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Reached only after COMMIT succeeded, so a save that was rolled back or refused never reports
    // an unsynced commit.
    if (!syncToDisk) durability_->unsyncedCommitted();
    // committed runs with writeLock_ and the lease still held, and it may change result before
    // result is returned.
    committed(result);
    return result;
}

}  // namespace tolvane
