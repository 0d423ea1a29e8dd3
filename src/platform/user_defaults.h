#pragma once
// The user defaults of a suite: typed values by key, registered defaults
// that answer when nothing is stored, kept as a JSON file and written
// atomically after every change.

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
    // Defaults kept in `file` (read now when present; a damaged file is set
    // aside as <file>.damaged and the suite starts empty).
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
    // (the value stays in memory).
    bool set(const std::string& key, nlohmann::json value);
    bool setData(const std::string& key, const std::vector<std::uint8_t>& bytes);
    bool remove(const std::string& key);

    // Values that answer for keys nothing is stored under; never written.
    void registerDefaults(const nlohmann::json& defaults);

    const std::filesystem::path& file() const { return file_; }

private:
    bool persistLocked() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json stored_ = nlohmann::json::object();
    nlohmann::json registered_ = nlohmann::json::object();
};

}  // namespace tolvane
