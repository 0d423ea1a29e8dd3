#pragma once
// The one error type of the object store: a failed open, fetch or save, with
// SQLite's own message and result code when SQLite was the cause.

#include <stdexcept>
#include <string>

namespace tolvane {

class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message, int sqliteCode = 0)
        : std::runtime_error(message), sqliteCode_(sqliteCode) {}
    // SQLite's (extended) result code, 0 when the error did not come from it.
    int sqliteCode() const { return sqliteCode_; }

private:
    int sqliteCode_;
};

// The store was written by a newer release, whose schema this one does not
// know: it is left as it is, for that release to open.
class NewerStoreError : public StoreError {
public:
    using StoreError::StoreError;
};

}  // namespace tolvane
