#pragma once
// A thin RAII layer over one SQLite connection and its prepared statements.
// Every value reaches SQL through a bound parameter; the only text pasted into
// SQL is the store's own table and column names.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "store/stack/stored_value.h"

namespace tolvane {

class SqliteStatement {
public:
    // `stepsRun`, when given, gathers the virtual machine's steps of every
    // run as it is reset: what a statement cost in rows and index entries
    // visited, not only in rows returned.
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement, std::uint64_t* stepsRun = nullptr)
        : db_(db), statement_(statement), stepsRun_(stepsRun) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    void bind(int index, const StoredValue& value);
    // The same without SQLite's own copy of a text: the caller keeps the
    // value alive and unchanged until the statement's last step (many rows
    // written in one go).
    void bindBorrowed(int index, const StoredValue& value);
    // Runs one step: true when a row is ready, false when done. Throws
    // StoreError on failure.
    bool step();
    // Runs to completion, expecting no rows.
    void run();
    // Clears the bindings and rewinds, ready for reuse.
    void reset();

    int columnCount() const;
    StoredValue column(int index) const;  // BLOBs read as NULL: the store writes none
    std::int64_t columnInt(int index) const;

private:
    void bindWith(int index, const StoredValue& value, sqlite3_destructor_type textLifetime);

    sqlite3* db_;
    sqlite3_stmt* statement_;
    std::uint64_t* stepsRun_;
};

class SqliteConnection {
public:
    // Opens (creating when asked) the database file; throws StoreError naming
    // the file and SQLite's message.
    SqliteConnection(const std::filesystem::path& file, bool create);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // A statement prepared once per connection and text, reset before it is
    // handed out again.
    SqliteStatement& prepare(const std::string& sql);
    // Runs one or more statements without parameters (schema, pragmas).
    void execute(const std::string& sql);
    // A pragma's single answer, as text.
    std::string pragmaText(const std::string& pragma);
    std::int64_t pragmaInt(const std::string& pragma);

    std::int64_t lastInsertRowid() const;
    int changes() const;
    const std::filesystem::path& file() const { return file_; }
    // The steps its prepared statements ran since the last call (reset by it).
    std::uint64_t takeStepsRun() { return std::exchange(stepsRun_, 0); }
    // The statements SQLite compiled since the last call (reset by it): one
    // per prepare() of a text new to this connection, one per statement
    // execute() runs, which compiles its text every time.
    std::uint64_t takeStatementsCompiled() { return std::exchange(statementsCompiled_, 0); }
    sqlite3* handle() const { return db_; }

    // "<file>: <SQLite message>" for an error of this connection.
    std::string describeError(std::string_view what) const;

private:
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
    std::uint64_t stepsRun_ = 0;
    std::uint64_t statementsCompiled_ = 0;
};

// Quotes a name for SQL ("a""b"). Only the store's own names pass through it.
std::string quoteIdentifier(std::string_view name);

}  // namespace tolvane
