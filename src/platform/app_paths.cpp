#include "platform/app_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tolvane {
namespace {

constexpr const char* kAppFolder = "tolvane";

std::filesystem::path home() {
    const char* value = std::getenv("HOME");
    return value && *value ? std::filesystem::path(value) : std::filesystem::temp_directory_path();
}

std::filesystem::path fromEnv(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // The rules ignore relative paths.
    if (value && *value == '/') return value;
    return fallback;
}

std::filesystem::path ensure(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

}  // namespace

std::filesystem::path xdgConfigHome() { return fromEnv("XDG_CONFIG_HOME", home() / ".config"); }
std::filesystem::path xdgDataHome() { return fromEnv("XDG_DATA_HOME", home() / ".local" / "share"); }
std::filesystem::path xdgCacheHome() { return fromEnv("XDG_CACHE_HOME", home() / ".cache"); }
std::filesystem::path xdgRuntimeDir() { return fromEnv("XDG_RUNTIME_DIR", std::filesystem::temp_directory_path()); }

std::filesystem::path appConfigDir() { return ensure(xdgConfigHome() / kAppFolder); }
std::filesystem::path appDataDir() { return ensure(xdgDataHome() / kAppFolder); }
std::filesystem::path appCacheDir() { return ensure(xdgCacheHome() / kAppFolder); }
std::filesystem::path groupContainerDir(const std::string& groupIdentifier) {
    return ensure(xdgDataHome() / kAppFolder / "groups" / groupIdentifier);
}

bool writeFileAtomically(const std::filesystem::path& file, const std::string& contents) {
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    const char* data = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(pattern.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(pattern.c_str());
    return ok;
}

}  // namespace tolvane
