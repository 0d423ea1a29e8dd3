/*
 * Isolates a test's files and environment. TempDir makes a unique folder with mkdtemp and removes
 * it recursively, ignoring errors; ScopedEnv sets a variable and then restores its old value, or
 * its absence. IsolatedHome points HOME and the XDG folders into its own TempDir and resets
 * UserDefaults' shared state at both ends, so that state is rebuilt under the changed and then the
 * restored environment. dir_ is declared before the ScopedEnv members, so it is made first and
 * removed last.
 */
#include "support/temp_dir.h"

#include <stdexcept>
#include <system_error>

#include "platform/user_defaults.h"

namespace tolvane::test {

TempDir::TempDir() {
    // mkdtemp replaces the Xs in place, so the pattern's buffer becomes the new folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every step takes an error code, so the destructor never throws and a failure leaves the
    // folder behind.
    std::error_code ignored;
    // Let the removal through read-only folders a test may have made.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // Keeps an unset variable apart from an empty one, so the destructor can unset it.
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

IsolatedHome::IsolatedHome()
    : home_("HOME", dir_.path().string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / "cache").string()) {
    // Runs after all members are made, so the reset happens with the new variables already set.
    UserDefaults::resetSharedForTesting();
}

IsolatedHome::~IsolatedHome() { UserDefaults::resetSharedForTesting(); }

}  // namespace tolvane::test
