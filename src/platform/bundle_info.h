#pragma once
// The application's information keys (executable name, versions, bundle
// identifier, runtime environment and the service's settings), read once
// from the Info.json installed with the application. TOLVANE_BUNDLE_INFO
// names another file (a developer's or a test's configuration).

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace tolvane {

// Why an information file cannot serve: the file and what is wrong with it.
struct BundleInfoProblem {
    std::string file;
    std::string problem;
    std::string message() const { return file + ": " + problem; }
};

class BundleInfo;
using BundleInfoOrProblem = std::variant<BundleInfo, BundleInfoProblem>;

class BundleInfo {
public:
    explicit BundleInfo(nlohmann::json keys = nlohmann::json::object());
    // Lenient: empty keys when the file is missing or unreadable.
    static BundleInfo load(const std::string& path);
    // Strict, for start-up: the file must be a JSON object whose identity
    // keys ("CFBundleExecutable", "CFBundleIdentifier",
    // "CFBundleShortVersionString", "CFBundleVersion") are texts that are
    // not empty, and whose other known keys, when present, are texts. The
    // bundle identifier names the keyring items, the settings suites and the
    // application group, so an empty one would mix this application's
    // secrets with those of anything else that has none.
    static BundleInfoOrProblem read(const std::string& path);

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
// TOLVANE_RESOURCES_DIR, else the installed data folder (the install's
// share/tolvane, found from the executable's bin folder), else the build
// tree's resources folder. A custom Info.json (TOLVANE_BUNDLE_INFO) replaces
// that one file only; the bundled texts stay.
std::string resourcesDir();

// The information file mainBundle() reads: TOLVANE_BUNDLE_INFO, else
// Info.json in resourcesDir().
std::string mainBundlePath();

// The process's bundle information (loaded on first use). References stay
// valid after setMainBundle() installs another.
const BundleInfo& mainBundle();
// Replaces it (tests and tools that aim the application elsewhere).
void setMainBundle(BundleInfo info);

}  // namespace tolvane
