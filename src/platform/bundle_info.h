#pragma once
// The application's information keys (executable name, versions, bundle
// identifier, runtime environment and the service's settings), read once
// from the Info.json installed with the application. TOLVANE_BUNDLE_INFO
// names another file (a developer's or a test's configuration).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane {

class BundleInfo {
public:
    explicit BundleInfo(nlohmann::json keys = nlohmann::json::object());
    static BundleInfo load(const std::string& path);  // empty keys when unreadable

    // The value of an information key when it is a text.
    std::optional<std::string> string(const std::string& key) const;
    const nlohmann::json& keys() const { return keys_; }

    std::string executableName() const;    // "CFBundleExecutable"
    std::string shortVersion() const;      // "CFBundleShortVersionString"
    std::string build() const;             // "CFBundleVersion"
    std::string bundleIdentifier() const;  // "CFBundleIdentifier"
    // "RUNTIME_ENVIRONMENT" is exactly "inside": the internal environment.
    bool isInsideEnvironment() const;

private:
    nlohmann::json keys_;
};

// The folder of the application's resources (Info.json, Localizable.json):
// TOLVANE_RESOURCES_DIR, else the folder of TOLVANE_BUNDLE_INFO, else the
// installed share/tolvane beside the executable's bin folder, else the build
// tree's resources folder.
std::string resourcesDir();

// The process's bundle information (loaded on first use). References stay
// valid after setMainBundle() installs another.
const BundleInfo& mainBundle();
// Replaces it (tests and tools that aim the application elsewhere).
void setMainBundle(BundleInfo info);

}  // namespace tolvane
