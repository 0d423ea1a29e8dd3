#include "platform/bundle_info.h"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/bounded_json.h"

#ifndef TOLVANE_DEFAULT_INFO_PATH
#define TOLVANE_DEFAULT_INFO_PATH ""
#endif

namespace tolvane {

BundleInfo::BundleInfo(nlohmann::json keys) : keys_(keys.is_object() ? std::move(keys) : nlohmann::json::object()) {}

BundleInfo BundleInfo::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return BundleInfo();
    std::stringstream buffer;
    buffer << in.rdbuf();
    return BundleInfo(parseBoundedJSONOrNothing(buffer.str()).value_or(nlohmann::json()));
}

std::optional<std::string> BundleInfo::string(const std::string& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string BundleInfo::executableName() const { return string("CFBundleExecutable").value_or(""); }
std::string BundleInfo::shortVersion() const { return string("CFBundleShortVersionString").value_or(""); }
std::string BundleInfo::build() const { return string("CFBundleVersion").value_or(""); }
std::string BundleInfo::bundleIdentifier() const { return string("CFBundleIdentifier").value_or(""); }
bool BundleInfo::isInsideEnvironment() const { return string("RUNTIME_ENVIRONMENT") == std::optional<std::string>("inside"); }

std::string resourcesDir() {
    if (const char* folder = std::getenv("TOLVANE_RESOURCES_DIR"); folder && *folder) return folder;
    if (const char* info = std::getenv("TOLVANE_BUNDLE_INFO"); info && *info) {
        return std::filesystem::path(info).parent_path().string();
    }
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length > 0) {
        const auto installed =
            std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))).parent_path().parent_path() /
            "share" / "tolvane";
        std::error_code ignored;
        if (std::filesystem::exists(installed / "Info.json", ignored)) return installed.string();
    }
    return std::filesystem::path(TOLVANE_DEFAULT_INFO_PATH).parent_path().string();
}

namespace {
std::mutex bundleMutex;
// Every bundle ever installed stays alive, so a reference handed out by
// mainBundle() never dangles when a test or tool installs another.
// Never destroyed: threads still logging while the process exits read it.
std::deque<BundleInfo>& installedBundles() {
    static auto* bundles = new std::deque<BundleInfo>;
    return *bundles;
}
}  // namespace

const BundleInfo& mainBundle() {
    std::lock_guard lock(bundleMutex);
    auto& bundles = installedBundles();
    if (bundles.empty()) {
        const char* override = std::getenv("TOLVANE_BUNDLE_INFO");
        bundles.push_back(
            BundleInfo::load(override && *override ? std::string(override) : resourcesDir() + "/Info.json"));
    }
    return bundles.back();
}

void setMainBundle(BundleInfo info) {
    std::lock_guard lock(bundleMutex);
    installedBundles().push_back(std::move(info));
}

}  // namespace tolvane
