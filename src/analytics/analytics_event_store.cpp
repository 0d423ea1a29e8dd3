#include "analytics/analytics_event_store.h"

#include <sqlite3.h>

#include "platform/app_paths.h"

namespace tolvane {
namespace {

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* database, const char* sql) { sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

bool execute(sqlite3* database, const char* sql) {
    return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

std::filesystem::path AnalyticsEventStore::defaultFile() { return appDataDir() / "analytics-events.sqlite"; }

std::unique_ptr<AnalyticsEventStore> AnalyticsEventStore::open(const std::filesystem::path& file) {
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    sqlite3* database = nullptr;
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        return nullptr;
    }
    sqlite3_busy_timeout(database, 2000);
    // Every event is its own committed transaction: a killed process keeps
    // what it stored; the write-ahead log keeps commits cheap.
    if (!execute(database, "PRAGMA journal_mode=WAL;") || !execute(database, "PRAGMA synchronous=NORMAL;") ||
        !execute(database,
                 "CREATE TABLE IF NOT EXISTS events (row INTEGER PRIMARY KEY AUTOINCREMENT, payload TEXT NOT NULL);"
                 "CREATE TABLE IF NOT EXISTS tracker_values (key TEXT PRIMARY KEY, value TEXT NOT NULL);")) {
        sqlite3_close(database);
        return nullptr;
    }
    return std::unique_ptr<AnalyticsEventStore>(new AnalyticsEventStore(database));
}

AnalyticsEventStore::~AnalyticsEventStore() { sqlite3_close(database_); }

bool AnalyticsEventStore::add(const std::string& payload) {
    Statement insert(database_, "INSERT INTO events (payload) VALUES (?1);");
    if (!insert) return false;
    sqlite3_bind_text(insert.get(), 1, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    return sqlite3_step(insert.get()) == SQLITE_DONE;
}

std::vector<AnalyticsEventStore::StoredEvent> AnalyticsEventStore::oldest(std::size_t limit) {
    std::vector<StoredEvent> events;
    Statement select(database_, "SELECT row, payload FROM events ORDER BY row LIMIT ?1;");
    if (!select) return events;
    sqlite3_bind_int64(select.get(), 1, static_cast<sqlite3_int64>(limit));
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
        const int length = sqlite3_column_bytes(select.get(), 1);
        events.push_back({sqlite3_column_int64(select.get(), 0), std::string(text ? text : "", text ? length : 0)});
    }
    return events;
}

bool AnalyticsEventStore::remove(const std::vector<std::int64_t>& rows) {
    if (!execute(database_, "BEGIN;")) return false;
    Statement erase(database_, "DELETE FROM events WHERE row = ?1;");
    bool ok = static_cast<bool>(erase);
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        sqlite3_reset(erase.get());
        sqlite3_bind_int64(erase.get(), 1, rows[i]);
        ok = sqlite3_step(erase.get()) == SQLITE_DONE;
    }
    return execute(database_, ok ? "COMMIT;" : "ROLLBACK;") && ok;
}

std::size_t AnalyticsEventStore::count() {
    Statement select(database_, "SELECT COUNT(*) FROM events;");
    if (!select || sqlite3_step(select.get()) != SQLITE_ROW) return 0;
    return static_cast<std::size_t>(sqlite3_column_int64(select.get(), 0));
}

std::optional<std::string> AnalyticsEventStore::value(const std::string& key) {
    Statement select(database_, "SELECT value FROM tracker_values WHERE key = ?1;");
    if (!select) return std::nullopt;
    sqlite3_bind_text(select.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
    return std::string(text ? text : "", text ? sqlite3_column_bytes(select.get(), 0) : 0);
}

bool AnalyticsEventStore::setValue(const std::string& key, const std::string& value) {
    Statement upsert(database_, "INSERT OR REPLACE INTO tracker_values (key, value) VALUES (?1, ?2);");
    if (!upsert) return false;
    sqlite3_bind_text(upsert.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(upsert.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return sqlite3_step(upsert.get()) == SQLITE_DONE;
}

}  // namespace tolvane
