/*
 * Resolves the XDG base directories from the environment with home-based fallbacks, makes the
 * application's folders beneath them owner-only, and replaces files through a temporary file and a
 * rename. Each app*Dir call rebuilds the path and tries to create it, dropping any error.
 */
#include "platform/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tolvane {
namespace {

constexpr const char* kAppFolder = "tolvane";

std::filesystem::path home() {
    const char* value = std::getenv("HOME");
    // An unset or empty HOME falls back to the system temporary directory.
    return value && *value ? std::filesystem::path(value) : std::filesystem::temp_directory_path();
}

std::filesystem::path fromEnv(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // The rules ignore relative paths.
    if (value && *value == '/') return value;
    // Unset, empty or relative values, e.g. "cache", give the fallback.
    return fallback;
}

std::filesystem::path ensure(const std::filesystem::path& dir) {
    createPrivateDirectories(dir);  // a failure shows when the folder is used
    return dir;
}

}  // namespace

std::filesystem::path xdgConfigHome() { return fromEnv("XDG_CONFIG_HOME", home() / ".config"); }
std::filesystem::path xdgDataHome() { return fromEnv("XDG_DATA_HOME", home() / ".local" / "share"); }
std::filesystem::path xdgCacheHome() { return fromEnv("XDG_CACHE_HOME", home() / ".cache"); }
std::filesystem::path xdgStateHome() { return fromEnv("XDG_STATE_HOME", home() / ".local" / "state"); }
std::filesystem::path xdgRuntimeDir() { return fromEnv("XDG_RUNTIME_DIR", std::filesystem::temp_directory_path()); }

std::filesystem::path appConfigDir() { return ensure(xdgConfigHome() / kAppFolder); }
std::filesystem::path appDataDir() { return ensure(xdgDataHome() / kAppFolder); }
std::filesystem::path appCacheDir() { return ensure(xdgCacheHome() / kAppFolder); }
std::filesystem::path appStateDir() { return ensure(xdgStateHome() / kAppFolder); }
std::filesystem::path groupContainerDir(const std::string& groupIdentifier) {
    return ensure(xdgDataHome() / kAppFolder / "groups" / groupIdentifier);
}

std::error_code createPrivateDirectories(const std::filesystem::path& dir) {
    // An empty path counts as done. An existing path succeeds only if it is a directory, and it
    // keeps its mode, so only folders made here get 0700.
    if (dir.empty()) return {};
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
    }
    // Parents come first through the recursion; comparing with the path itself stops at the root,
    // whose parent is itself.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto error = createPrivateDirectories(dir.parent_path())) return error;
    }
    // EEXIST is accepted since another process may make the folder between stat and mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    return {};
}

bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents) {
    // True on success, since an empty error_code converts to false.
    return !writeFileAtomicallyReportingError(file, contents);
}

std::error_code writeFileAtomicallyReportingError(const std::filesystem::path& file, const std::string& contents) {
    if (file.has_parent_path()) {
        if (auto error = createPrivateDirectories(file.parent_path())) return error;
    }
    return replaceFileAtomically(file, contents);
}

std::error_code replaceFileAtomically(const std::filesystem::path& file, const std::string& contents) {
    // The temporary file sits beside the target, e.g. dir/state gets dir/.state.XXXXXX, so the
    // rename replaces the target in one step on one file system.
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return {errno, std::generic_category()};
    const char* data = contents.data();
    std::size_t left = contents.size();
    int failure = 0;
    // Loops over short writes and retries on EINTR; any other error stops the loop with its errno
    // kept.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Only the first failure is kept; fsync precedes the rename so the new name never shows
    // unwritten data. On failure the temporary file is unlinked and the target is untouched.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(pattern.c_str(), file.c_str()) != 0) failure = errno;
    if (failure != 0) ::unlink(pattern.c_str());
    return failure == 0 ? std::error_code() : std::error_code(failure, std::generic_category());
}

}  // namespace tolvane
