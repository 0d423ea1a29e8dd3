/*
 * Wraps SQLite's C interface for the store. SqliteConnection opens one file and keeps each
 * prepared statement under its SQL text, so a text is compiled once per connection and rewound on
 * each later prepare(). SqliteStatement binds StoredValues as parameters, steps, and reads columns
 * back as StoredValues. Every failure becomes a StoreError carrying the file name, SQLite's
 * message and its extended code. Step counts are added to the connection's counter as statements
 * are reset, and compilations are counted on each new prepare() and each execute().
 */
#include "store/stack/sqlite_connection.h"

#include <fmt/format.h>

#include "store/stack/store_error.h"

namespace tolvane {

namespace {
// With no handle (an open that failed before one existed) only the code's generic text is
// available.
std::string messageOf(sqlite3* db, int code) {
    if (db != nullptr) return sqlite3_errmsg(db);
    return sqlite3_errstr(code);
}
}  // namespace

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// SQLITE_TRANSIENT makes SQLite copy the text, so the value may change or die right after binding.
void SqliteStatement::bind(int index, const StoredValue& value) { bindWith(index, value, SQLITE_TRANSIENT); }

void SqliteStatement::bindBorrowed(int index, const StoredValue& value) { bindWith(index, value, SQLITE_STATIC); }

void SqliteStatement::bindWith(int index, const StoredValue& value, sqlite3_destructor_type textLifetime) {
    int code = SQLITE_OK;
    // The variant is tried as integer, real, then text; anything else, the monostate, binds NULL.
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        code = sqlite3_bind_int64(statement_, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        code = sqlite3_bind_double(statement_, index, *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        code = sqlite3_bind_text64(statement_, index, text->data(), text->size(), textLifetime, SQLITE_UTF8);
    } else {
        code = sqlite3_bind_null(statement_, index);
    }
    if (code != SQLITE_OK) throw StoreError(fmt::format("binding a value failed: {}", messageOf(db_, code)), code);
}

bool SqliteStatement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // Message and extended code are read before the reset, which rewinds the statement so the
    // cached copy can run again.
    const std::string message = messageOf(db_, code);
    const int extended = sqlite3_extended_errcode(db_);
    sqlite3_reset(statement_);
    throw StoreError(fmt::format("{}: {}", sqlite3_db_filename(db_, "main"), message), extended);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // The last argument 1 zeroes SQLite's counter, so each reset adds only the steps since the
    // previous one: a run visiting 40 index entries adds 40.
    if (stepsRun_) *stepsRun_ += static_cast<std::uint64_t>(sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_VM_STEP, 1));
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(statement_); }

StoredValue SqliteStatement::column(int index) const {
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement_, index);
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
            // The byte count gives the length, so text holding NUL characters comes back whole.
            const int size = sqlite3_column_bytes(statement_, index);
            return std::string(text, static_cast<std::size_t>(size));
        }
        // BLOB and NULL columns both read as monostate.
        default:
            return std::monostate{};
    }
}

std::int64_t SqliteStatement::columnInt(int index) const { return sqlite3_column_int64(statement_, index); }

SqliteConnection::SqliteConnection(const std::filesystem::path& file, bool create) : file_(file) {
    // NOMUTEX: SQLite does not serialize calls, so each connection must be used by one thread at a
    // time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    const int code = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        const std::string message = messageOf(db_, code);
        // Closed even on failure, since open may have allocated a handle for its message.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw StoreError(fmt::format("{}: cannot open: {}", file.string(), message), code);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() {
    statements_.clear();  // finalize before closing
    sqlite3_close_v2(db_);
}

SqliteStatement& SqliteConnection::prepare(const std::string& sql) {
    // A cached statement is reset first: bindings cleared, rewound, and the last run's steps
    // counted.
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
        found->second->reset();
        return *found->second;
    }
    sqlite3_stmt* raw = nullptr;
    ++statementsCompiled_;
    const int code = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &raw, nullptr);
    if (code != SQLITE_OK) throw StoreError(describeError("preparing a statement failed"), code);
    // Each statement gets the connection's step counter, and unique_ptr keeps it at one address
    // while the map rehashes; the returned reference lasts as long as the connection.
    auto statement = std::make_unique<SqliteStatement>(db_, raw, &stepsRun_);
    auto& result = *statement;
    statements_.emplace(sql, std::move(statement));
    return result;
}

void SqliteConnection::execute(const std::string& sql) {
    char* error = nullptr;
    ++statementsCompiled_;
    // sqlite3_exec compiles every statement of the text on each call, which is why it is counted
    // here.
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (code != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errstr(code);
        sqlite3_free(error);
        throw StoreError(fmt::format("{}: {}", file_.string(), message), sqlite3_extended_errcode(db_));
    }
}

std::string SqliteConnection::pragmaText(const std::string& pragma) {
    auto& statement = prepare("PRAGMA " + pragma);
    std::string answer;
    // No row leaves the answer empty; a real or NULL answer also gives empty text.
    if (statement.step()) {
        const auto value = statement.column(0);
        if (const auto* text = std::get_if<std::string>(&value)) answer = *text;
        if (const auto* integer = std::get_if<std::int64_t>(&value)) answer = std::to_string(*integer);
    }
    // Reset so the cached statement's steps are counted and it is rewound for the next call.
    statement.reset();
    return answer;
}

std::int64_t SqliteConnection::pragmaInt(const std::string& pragma) {
    auto& statement = prepare("PRAGMA " + pragma);
    std::int64_t answer = 0;
    if (statement.step()) answer = statement.columnInt(0);
    statement.reset();
    return answer;
}

std::int64_t SqliteConnection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
int SqliteConnection::changes() const { return sqlite3_changes(db_); }

std::string SqliteConnection::describeError(std::string_view what) const {
    return fmt::format("{}: {}: {}", file_.string(), what, sqlite3_errmsg(db_));
}

// Each embedded quote is doubled: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    quoted += '"';
    return quoted;
}

}  // namespace tolvane
