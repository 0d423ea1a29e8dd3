/*
 * Wraps one SQLite connection for the analytics tracker, with two tables: events, keyed by an
 * autoincrementing row and holding a JSON payload, and tracker_values, a key/value map. open makes
 * the folder, file and schema, prepares every statement once and reads the starting row count.
 * Each later call borrows a prepared statement through Use, which resets it when the call ends.
 * After that, count_ is kept in step by addAll and remove instead of being queried again.
 */
#include "analytics/analytics_event_store.h"

#include <algorithm>

#include <sqlite3.h>

#include "platform/app_paths.h"

namespace tolvane {
// Named, not anonymous: the store's statements (a member) hold them.
namespace event_store_detail {

// A prepared statement that finalises itself, reset after every use.
class Statement {
public:
    // A failed prepare leaves statement_ null, which operator bool reports; open checks all six
    // through Statements::prepared before anything uses them.
    Statement(sqlite3* database, const char* sql) { sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr); }
    // sqlite3_finalize does nothing with a null statement, so a failed prepare still destroys
    // without harm.
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement_ != nullptr; }
    // The statement ready for new bindings.
    sqlite3_stmt* fresh() const {
        // Reset rewinds a statement left mid-step. Cleared bindings make any parameter a caller
        // forgets read as NULL instead of the previous call's value.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        return statement_;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Lets go of what a statement read (its row, its read transaction) when it
// leaves scope, however the step loop ended.
class Use {
public:
    explicit Use(const Statement& statement) : statement_(statement.fresh()) {}
    ~Use() { sqlite3_reset(statement_); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

}  // namespace event_store_detail

using event_store_detail::Statement;
using event_store_detail::Use;

namespace {

// sqlite3_exec runs each semicolon-separated statement in turn and discards rows; the result is
// false on the first failure.
bool execute(sqlite3* database, const char* sql) {
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

struct AnalyticsEventStore::Statements {
    explicit Statements(sqlite3* database)
        : insert(database, "INSERT INTO events (payload) VALUES (?1);"),
          oldest(database, "SELECT row, payload FROM events ORDER BY row LIMIT ?1;"),
          erase(database, "DELETE FROM events WHERE row = ?1;"),
          count(database, "SELECT COUNT(*) FROM events;"),
          value(database, "SELECT value FROM tracker_values WHERE key = ?1;"),
          setValue(database, "INSERT OR REPLACE INTO tracker_values (key, value) VALUES (?1, ?2);") {}
    // Checked once in open; no method after that tests a statement before using it.
    bool prepared() const { return insert && oldest && erase && count && value && setValue; }

    Statement insert, oldest, erase, count, value, setValue;
};

std::filesystem::path AnalyticsEventStore::defaultFile() { return appDataDir() / "analytics-events.sqlite"; }

std::unique_ptr<AnalyticsEventStore> AnalyticsEventStore::open(const std::filesystem::path& file) {
    std::error_code error;
    // The error is not checked; if the folder is still missing, the open below fails instead. A
    // path such as ":memory:" has no parent, so nothing is created for it.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails, so it is closed here too.
        sqlite3_close(database);
        return nullptr;
    }
    // Another connection's lock is waited on for up to 2000 ms before a statement reports busy.
    sqlite3_busy_timeout(database, 2000);
    // Every event is its own committed transaction: a killed process keeps
    // what it stored; the write-ahead log keeps commits cheap.
    if (!execute(database, "PRAGMA journal_mode=WAL;") || !execute(database, "PRAGMA synchronous=NORMAL;") ||
        !execute(database,
                 "CREATE TABLE IF NOT EXISTS events (row INTEGER PRIMARY KEY AUTOINCREMENT, payload TEXT NOT NULL);"
                 "CREATE TABLE IF NOT EXISTS tracker_values (key TEXT PRIMARY KEY, value TEXT NOT NULL);")) {
        // The connection has no prepared statements yet, so it can close at once.
        sqlite3_close(database);
        return nullptr;
    }
    auto statements = std::make_unique<Statements>(database);
    std::size_t count = 0;
    bool counted = false;
    if (statements->prepared()) {
        // Use resets the count statement when this block ends, so its read does not outlive open.
        Use select(statements->count);
        if (sqlite3_step(select.get()) == SQLITE_ROW) {
            count = static_cast<std::size_t>(sqlite3_column_int64(select.get(), 0));
            counted = true;
        }
    }
    if (!counted) {
        statements.reset();  // finalised before the connection closes
        sqlite3_close(database);
        return nullptr;
    }
    // open is the only place that constructs a store, so every store starts with prepared
    // statements and a real count.
    return std::unique_ptr<AnalyticsEventStore>(new AnalyticsEventStore(database, std::move(statements), count));
}

AnalyticsEventStore::AnalyticsEventStore(sqlite3* database, std::unique_ptr<Statements> statements, std::size_t count)
    : database_(database), statements_(std::move(statements)), count_(count) {}

AnalyticsEventStore::~AnalyticsEventStore() {
    statements_.reset();  // finalised before the connection closes
    sqlite3_close(database_);
}

// A single event takes the same one-transaction path as a batch.
bool AnalyticsEventStore::add(const std::string& payload) { return addAll({payload}); }

bool AnalyticsEventStore::addAll(const std::vector<std::string>& payloads) {
    // One explicit transaction makes all inserts a single commit; the first failed step ends the
    // loop and everything is rolled back.
    if (!execute(database_, "BEGIN;")) return false;
    bool ok = true;
    for (std::size_t i = 0; ok && i < payloads.size(); ++i) {
        Use insert(statements_->insert);
        // SQLITE_TRANSIENT has SQLite copy the bytes when they are bound.
        sqlite3_bind_text(insert.get(), 1, payloads[i].data(), static_cast<int>(payloads[i].size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert.get()) == SQLITE_DONE;
    }
    // count_ grows only after a successful commit; a failed COMMIT returns false and leaves the
    // count as it was.
    if (!execute(database_, ok ? "COMMIT;" : "ROLLBACK;") || !ok) return false;
    count_ += payloads.size();
    return true;
}

std::vector<AnalyticsEventStore::StoredEvent> AnalyticsEventStore::oldest(std::size_t limit) {
    std::vector<StoredEvent> events;
    Use select(statements_->oldest);
    // Rows come back in row order, and the autoincrement key makes that insertion order.
    sqlite3_bind_int64(select.get(), 1, static_cast<sqlite3_int64>(limit));
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
        const int length = sqlite3_column_bytes(select.get(), 1);
        // A null text pointer gives an empty payload instead of being read.
        events.push_back({sqlite3_column_int64(select.get(), 0), std::string(text ? text : "", text ? length : 0)});
    }
    return events;
}

bool AnalyticsEventStore::remove(const std::vector<std::int64_t>& rows) {
    if (!execute(database_, "BEGIN;")) return false;
    bool ok = true;
    std::size_t removed = 0;
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        Use erase(statements_->erase);
        sqlite3_bind_int64(erase.get(), 1, rows[i]);
        ok = sqlite3_step(erase.get()) == SQLITE_DONE;
        // sqlite3_changes counts the rows actually deleted, so a row that is already gone or
        // listed twice does not lower count_.
        if (ok) removed += static_cast<std::size_t>(sqlite3_changes(database_));
    }
    if (!execute(database_, ok ? "COMMIT;" : "ROLLBACK;") || !ok) return false;
    // Clamped so count_ never wraps below zero, for example when more rows are deleted than this
    // connection counted.
    count_ -= std::min(removed, count_);
    return true;
}

std::optional<std::string> AnalyticsEventStore::value(const std::string& key) {
    Use select(statements_->value);
    sqlite3_bind_text(select.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    // No row means the key was never set.
    if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
    return std::string(text ? text : "", text ? sqlite3_column_bytes(select.get(), 0) : 0);
}

bool AnalyticsEventStore::setValue(const std::string& key, const std::string& value) {
    Use upsert(statements_->setValue);
    sqlite3_bind_text(upsert.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    // INSERT OR REPLACE on the key column overwrites an existing value, so this sets a key whether
    // or not it is there.
    return sqlite3_step(upsert.get()) == SQLITE_DONE;
}

}  // namespace tolvane
