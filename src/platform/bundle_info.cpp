/*
 * Reads the application's information keys from a JSON file, either leniently through load(),
 * which gives empty keys on any failure, or strictly through read(), which reports the first
 * problem it finds. resourcesDir() and mainBundlePath() pick the file: a non-empty environment
 * variable first, then the folder beside the executable, then the folder of
 * TOLVANE_DEFAULT_INFO_PATH. mainBundle() loads that file on first use under a mutex and returns
 * references into a deque that is never destroyed. setMainBundle() therefore appends rather than
 * replaces, and earlier references stay valid.
 */
#include "platform/bundle_info.h"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/bounded_json.h"

#ifndef TOLVANE_DEFAULT_INFO_PATH
#define TOLVANE_DEFAULT_INFO_PATH ""
#endif
// The installed resources folder relative to the installed executable's
// folder (from the install directories, e.g. "../share/tolvane").
#ifndef TOLVANE_INSTALLED_RESOURCES_FROM_BIN
#define TOLVANE_INSTALLED_RESOURCES_FROM_BIN "../share/tolvane"
#endif

namespace tolvane {

// Keeps keys_ always an object: a null from a refused parse, or an array, becomes an empty object.
BundleInfo::BundleInfo(nlohmann::json keys) : keys_(keys.is_object() ? std::move(keys) : nlohmann::json::object()) {}

BundleInfo BundleInfo::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return BundleInfo();
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Any refused parse (malformed, too deep, too many values) turns into a null value, which the
    // constructor then replaces with empty keys.
    return BundleInfo(parseBoundedJSONOrNothing(buffer.str()).value_or(nlohmann::json()));
}

namespace {

// read() requires each of these to be present, a text, and not empty.
constexpr const char* kIdentityKeys[] = {"CFBundleExecutable", "CFBundleIdentifier", "CFBundleShortVersionString",
                                         "CFBundleVersion"};
// These may be absent, but each one present must be a text.
constexpr const char* kOptionalTextKeys[] = {
    "CFBundleDisplayName",      "RUNTIME_ENVIRONMENT",           "TN_API_CONSUMER_KEY",
    "TN_API_CONSUMER_SECRET",   "TN_API_CONSUMER_KEY_INSIDE",    "TN_API_CONSUMER_SECRET_INSIDE",
    "TOLVANE_INSIDE_DOMAIN",    "TOLVANE_INSIDE_UPLOAD_HOST",    "TOLVANE_INSIDE_COLLECTOR_HOST",
    "TOLVANE_CA_FILE"};
// Checked against the reported size before anything is read, so a huge file is never buffered.
constexpr std::uintmax_t kMaxInfoBytes = 1024 * 1024;

// Strings, and any type not tested here, fall through to "a text".
std::string jsonTypeName(const nlohmann::json& value) {
    if (value.is_number()) return "a number";
    if (value.is_boolean()) return "true or false";
    if (value.is_null()) return "null";
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    return "a text";
}

}  // namespace

// Checks run from cheapest to costliest: existence, kind, size, reading, emptiness, JSON, then
// keys. Each returns at its first failure with a message that names the path.
BundleInfoOrProblem BundleInfo::read(const std::string& path) {
    auto problem = [&](std::string what) -> BundleInfoOrProblem { return BundleInfoProblem{path, std::move(what)}; };
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return problem("cannot be read (" + (error ? error.message() : std::string("No such file or directory")) + ")");
    }
    if (!std::filesystem::is_regular_file(status)) return problem("is not a file");
    const auto size = std::filesystem::file_size(path, error);
    // A failed size query is not itself a problem; the read below still catches a file that cannot
    // be read.
    if (!error && size > kMaxInfoBytes) return problem("is too large to be an information file");
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Reaching end-of-file is the normal end of reading, so only other stream failures count as
    // unreadable.
    if (!in.good() && !in.eof()) return problem("cannot be read");
    const std::string text = buffer.str();
    // A file of only white space is reported as empty rather than as a JSON error.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return problem("is empty");
    nlohmann::json keys;
    try {
        keys = parseBoundedJSON(text);
    } catch (const JSONParseError& parseError) {
        return problem(std::string("is not valid JSON (it may be cut short): ") + parseError.what());
    }
    // For example, a file holding [1] is reported as "must hold a JSON object of keys, not a
    // list".
    if (!keys.is_object()) return problem("must hold a JSON object of keys, not " + jsonTypeName(keys));
    for (const char* key : kIdentityKeys) {
        const auto it = keys.find(key);
        if (it == keys.end()) return problem(fmt::format("\"{}\" is missing", key));
        if (!it->is_string()) return problem(fmt::format("\"{}\" must be a text, not {}", key, jsonTypeName(*it)));
        if (it->get<std::string>().empty()) return problem(fmt::format("\"{}\" is empty", key));
    }
    for (const char* key : kOptionalTextKeys) {
        const auto it = keys.find(key);
        // An absent optional key passes, but a present null fails, because null is not a text.
        if (it != keys.end() && !it->is_string()) {
            return problem(fmt::format("\"{}\" must be a text, not {}", key, jsonTypeName(*it)));
        }
    }
    return BundleInfo(std::move(keys));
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
// If the key is absent or not a text, the optional is empty and the comparison is false.
bool BundleInfo::isInsideEnvironment() const { return string("RUNTIME_ENVIRONMENT") == std::optional<std::string>("inside"); }

std::string resourcesDir() {
    // Read on every call and never cached, so only the fallback below is computed once.
    if (const char* folder = std::getenv("TOLVANE_RESOURCES_DIR"); folder && *folder) return folder;
    // Found once: every localised text asks, on the main thread too (a
    // section header per settled upload), and the program's place does not
    // change while it runs.
    static const std::string besideTheProgram = [] {
        char exe[4096];
        // readlink writes no terminating zero, so the text is built from the returned length.
        const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (length > 0) {
            const auto installed =
                (std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))).parent_path() /
                 TOLVANE_INSTALLED_RESOURCES_FROM_BIN)
                    .lexically_normal();
            std::error_code ignored;
            // The installed folder is used only if it actually holds an Info.json.
            if (std::filesystem::exists(installed / "Info.json", ignored)) return installed.string();
        }
        return std::filesystem::path(TOLVANE_DEFAULT_INFO_PATH).parent_path().string();
    }();
    return besideTheProgram;
}

std::string mainBundlePath() {
    // A non-empty TOLVANE_BUNDLE_INFO overrides the file completely.
    if (const char* info = std::getenv("TOLVANE_BUNDLE_INFO"); info && *info) return info;
    return resourcesDir() + "/Info.json";
}

namespace {
std::mutex bundleMutex;
// Every bundle ever installed stays alive, so a reference handed out by
// mainBundle() never dangles when a test or tool installs another.
// Never destroyed: threads still logging while the process exits read it.
std::deque<BundleInfo>& installedBundles() {
    // Allocated on the heap and never freed, so it has no destructor to run at exit.
    static auto* bundles = new std::deque<BundleInfo>;
    return *bundles;
}
}  // namespace

const BundleInfo& mainBundle() {
    std::lock_guard lock(bundleMutex);
    auto& bundles = installedBundles();
    if (bundles.empty()) {
        // If setMainBundle() ran first, the deque is not empty and this file is never read.
        bundles.push_back(BundleInfo::load(mainBundlePath()));
    }
    // The most recently installed bundle wins.
    return bundles.back();
}

void setMainBundle(BundleInfo info) {
    std::lock_guard lock(bundleMutex);
    // Adding to the end of a deque keeps references to its existing elements valid.
    installedBundles().push_back(std::move(info));
}

}  // namespace tolvane
