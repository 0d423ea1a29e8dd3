#pragma once
// The user defaults of a suite: typed values by key, registered defaults
// that answer when nothing is stored, kept as a JSON file and written
// atomically after every change.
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

namespace tolvane {

class UserDefaults {
public:
    // Defaults kept in `file`, read now when present.
    explicit UserDefaults(std::filesystem::path file);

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

    // Values that answer for keys nothing is stored under; never written.
    void registerDefaults(const nlohmann::json& defaults);

    const std::filesystem::path& file() const { return file_; }
    // Whether changes reach the file: false while an existing file could not
    // be read.
    bool isWritable() const;

private:
    void load();
    void refuseWritesLocked(const std::string& reason);
    bool persistLocked() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::optional<std::string> refusal_;  // why writes are refused, when they are
    nlohmann::json stored_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
};

}  // namespace tolvane
