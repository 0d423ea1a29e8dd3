// Localised texts of the string helpers (declared in string_helpers.h): a
// flat JSON object of key -> text in Localizable.json, found in
// the application's resources folder (resourcesDir()). The table is read
// once per folder and kept.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/string_helpers.h"
#include "platform/bounded_json.h"
#include "platform/bundle_info.h"

namespace tolvane {
namespace {

std::filesystem::path resourcesFolder() { return resourcesDir(); }

nlohmann::json loadTable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto table = parseBoundedJSONOrNothing(buffer.str());
    return table && table->is_object() ? std::move(*table) : nlohmann::json::object();
}

std::optional<std::string> lookUp(std::string_view key) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, nlohmann::json> tables;
    const std::filesystem::path file = resourcesFolder() / "Localizable.json";
    std::lock_guard lock(mutex);
    auto found = tables.find(file);
    if (found == tables.end()) found = tables.emplace(file, loadTable(file)).first;
    const auto entry = found->second.find(std::string(key));
    if (entry == found->second.end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

}  // namespace

std::string localized(std::string_view key, std::string_view /*comment*/, std::string_view value) {
    if (auto text = lookUp(key)) return *text;
    return std::string(value.empty() ? key : value);
}

}  // namespace tolvane
