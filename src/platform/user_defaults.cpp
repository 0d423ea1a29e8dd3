#include "platform/user_defaults.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/app_paths.h"
#include "platform/base64.h"
#include "platform/bounded_json.h"
#include "platform/checked_numbers.h"

namespace tolvane {
namespace {

// Binary values are kept as {"$data": "<base64>"} so the file stays text.
constexpr const char* kDataMarker = "$data";

std::mutex sharedMutex;
std::map<std::string, std::shared_ptr<UserDefaults>>& sharedSuites() {
    static std::map<std::string, std::shared_ptr<UserDefaults>> suites;
    return suites;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = parseBoundedJSONOrNothing(buffer.str());
    if (parsed && parsed->is_object()) {
        stored_ = std::move(*parsed);
    } else {
        std::error_code ignored;
        std::filesystem::rename(file_, file_.string() + ".damaged", ignored);
    }
}

std::shared_ptr<UserDefaults> UserDefaults::forSuite(const std::string& suiteName) {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSuites()[suiteName];
    if (!slot) slot = std::make_shared<UserDefaults>(appConfigDir() / (suiteName + ".json"));
    return slot;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() { return forSuite("standard"); }

void UserDefaults::resetSharedForTesting() {
    std::lock_guard lock(sharedMutex);
    sharedSuites().clear();
}

nlohmann::json UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return nullptr;
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return stored_.contains(key);
}

bool UserDefaults::boolValue(const std::string& key) const {
    const auto value = object(key);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text == "true" || text == "YES" || text == "yes") return true;
        try {
            return std::stod(text) != 0.0;
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    const auto value = object(key);
    // A number beyond int64 (1e300 edited into the file) reads as absent.
    if (value.is_number_integer()) return wholeNumberFromJSON<std::int64_t>(value).value_or(0);
    if (value.is_number()) return wholeNumberFromDouble<std::int64_t>(std::trunc(value.get<double>())).value_or(0);
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    const auto value = object(key);
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        try {
            return std::stod(value.get<std::string>());
        } catch (...) {
            return 0.0;
        }
    }
    return 0.0;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(const std::string& key) const {
    const auto value = object(key);
    if (value.is_object() && value.contains(kDataMarker) && value[kDataMarker].is_string()) {
        return base64Decode(value[kDataMarker].get<std::string>());
    }
    return std::nullopt;
}

bool UserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    if (value.is_null()) {
        stored_.erase(key);
    } else {
        stored_[key] = std::move(value);
    }
    return persistLocked();
}

bool UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    return set(key, nlohmann::json{{kDataMarker, base64Encode(bytes)}});
}

bool UserDefaults::remove(const std::string& key) { return set(key, nullptr); }

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults.items()) registered_[key] = value;
}

bool UserDefaults::persistLocked() const { return writeFileAtomically(file_, stored_.dump(2)); }

}  // namespace tolvane
