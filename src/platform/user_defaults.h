#pragma once
// The user defaults of a suite: typed values by key, registered defaults
// that answer when nothing is stored, kept as a JSON file and written
// atomically after every change.
//
// Changes made with setSoon/removeSoon are written by a thread of the
// suite's own, so the caller (the main thread, at the press of Upload)
// never waits for the disk; changes that come while a write runs go into
// the next one. The file always ends with the latest values; only a crash
// of the process just after such a change can leave its last value out.
//
// A settings file is never lost: only a missing file reads as empty. A file
// that exists but cannot be opened or read (no permission, a folder in its
// place, a loop of links, an I/O error) is left exactly as it is and every
// write is refused, so an unreadable file is not replaced by an empty one. A
// file that reads but does not hold a JSON object is set aside under the
// first free name of <file>.damaged, <file>.damaged.2, ... (an earlier
// damaged copy is never overwritten) and the suite starts empty. A symbolic
// link is followed: the file it names is read and written, the link stays.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/executor.h"

namespace tolvane {

class UserDefaults {
public:
    // Defaults kept in `file`, read now when present. `writer` runs the
    // writes of setSoon and removeSoon (tests; it runs or drops what it
    // holds before the suite goes); by default a thread of the suite's own,
    // started with the first such write.
    explicit UserDefaults(std::filesystem::path file, std::shared_ptr<Executor> writer = nullptr);
    // Finishes the writes still queued.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The shared defaults of a suite, kept under the XDG config directory.
    static std::shared_ptr<UserDefaults> forSuite(const std::string& suiteName);
    // The application's own (standard) defaults.
    static std::shared_ptr<UserDefaults> standard();
    // Forgets the shared instances (tests that change XDG_CONFIG_HOME).
    static void resetSharedForTesting();

    // The stored value, else the registered default, else null.
    nlohmann::json object(const std::string& key) const;
    bool contains(const std::string& key) const;  // stored (not registered)

    // Typed reads answer false, 0, 0.0 or none for a missing value or one of
    // another type; numbers convert between integer and double, and "true" /
    // "false" / number texts read as booleans and numbers.
    bool boolValue(const std::string& key) const;
    std::int64_t integer(const std::string& key) const;
    double doubleValue(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::vector<std::uint8_t>> data(const std::string& key) const;

    // Stores and writes the file; false when the file could not be written
    // or writes are refused because it could not be read (the value stays in
    // memory; the reason is logged).
    bool set(const std::string& key, nlohmann::json value);
    bool setData(const std::string& key, const std::vector<std::uint8_t>& bytes);
    bool remove(const std::string& key);
    // Stores now and writes the file on the suite's writer: for values
    // whose last change may be missing after a crash (counters). False when
    // writes are refused; a failed write is logged.
    bool setSoon(const std::string& key, nlohmann::json value);
    bool removeSoon(const std::string& key);

    // Values that answer for keys nothing is stored under; never written.
    void registerDefaults(const nlohmann::json& defaults);

    const std::filesystem::path& file() const { return file_; }
    // Whether changes reach the file: false while an existing file could not
    // be read.
    bool isWritable() const;

private:
    // The stored values as the file's text, with the number of the change
    // they include.
    struct Snapshot {
        std::uint64_t change = 0;
        std::string text;
    };

    void load();
    void refuseWritesLocked(const std::string& reason);
    void storeLocked(const std::string& key, nlohmann::json value);
    Snapshot snapshotLocked() const;
    // Writes the snapshot unless a later one was written already.
    bool write(const Snapshot& snapshot);
    void writeQueued();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::optional<std::string> refusal_;  // why writes are refused, when they are
    nlohmann::json stored_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
    std::uint64_t changes_ = 0;  // under mutex_
    bool writeQueued_ = false;   // under mutex_
    std::mutex writeMutex_;      // held while the file is written; never with mutex_ waiting on it
    std::uint64_t written_ = 0;  // the change the file holds, under writeMutex_
    // Last, so it finishes its queued writes while the rest still stands.
    std::shared_ptr<Executor> writer_;
};

}  // namespace tolvane
