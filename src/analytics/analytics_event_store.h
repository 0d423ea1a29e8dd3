#pragma once
// The tracker's store of events not yet accepted by the collector: an SQLite
// file, one row per event, written before any attempt to send it and
// deleted only once the collector has accepted it, so a crash or a
// collector that is down loses nothing. Also keeps a few small values of
// the tracker's own (whether the install event went out, the session count).
//
// Its statements are prepared once, and the number of waiting events is
// kept as this connection adds and removes them: the tracker asks for both
// with every event.
//
// Not thread-safe: the tracker uses it from its executor only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tolvane {

class AnalyticsEventStore {
public:
    struct StoredEvent {
        std::int64_t row = 0;
        std::string payload;  // the event as JSON text
    };

    // Opens (creating) the store; nothing when the file cannot be opened or
    // made (the tracker then keeps its events in memory for the run).
    static std::unique_ptr<AnalyticsEventStore> open(const std::filesystem::path& file);
    ~AnalyticsEventStore();
    AnalyticsEventStore(const AnalyticsEventStore&) = delete;
    AnalyticsEventStore& operator=(const AnalyticsEventStore&) = delete;

    bool add(const std::string& payload);
    // All of them in one transaction: all stored or none.
    bool addAll(const std::vector<std::string>& payloads);
    // The oldest `limit` events, oldest first.
    std::vector<StoredEvent> oldest(std::size_t limit);
    bool remove(const std::vector<std::int64_t>& rows);
    std::size_t count() const { return count_; }

    std::optional<std::string> value(const std::string& key);
    bool setValue(const std::string& key, const std::string& value);

    // The default place: the application's data folder.
    static std::filesystem::path defaultFile();

private:
    struct Statements;
    AnalyticsEventStore(sqlite3* database, std::unique_ptr<Statements> statements, std::size_t count);

    sqlite3* database_;
    std::unique_ptr<Statements> statements_;
    std::size_t count_ = 0;
};

}  // namespace tolvane
