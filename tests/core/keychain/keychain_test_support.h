#pragma once
// Shared by the keychain and identity tests: a guard for tests that use the
// real Secret Service, unique service names, and the log lines written.

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane::test {

// Set by scripts/with-test-keyring.sh: a test binary started by hand must
// not write into the user's own keyring.
inline bool realKeyringAllowed() { return std::getenv("TOLVANE_TEST_KEYRING") != nullptr; }

#define TOLVANE_REQUIRE_TEST_KEYRING()                                                    \
    if (!::tolvane::test::realKeyringAllowed()) {                                          \
        GTEST_SKIP() << "needs the test keyring (run under scripts/with-test-keyring.sh)"; \
    }

// Tests run in parallel against one keyring: each uses its own service.
inline std::string uniqueBundleIdentifier(const std::string& purpose) {
    std::random_device device;
    return "com.tolvane.test." + purpose + "." + std::to_string(device()) + std::to_string(device());
}

// Sends the system log into a folder of its own for the life of the object.
class CapturedLog {
public:
    CapturedLog() {
        // An earlier test's queued lines stay out of this folder.
        TNLogger::shared().flush();
        setSystemLogFolderForTesting(dir_.path());
        // Debug lines too, which the programs write only when asked.
        TNLogger::shared().setMinimumLevel(LogLevel::debug);
    }
    ~CapturedLog() {
        TNLogger::shared().flush();
        TNLogger::shared().setMinimumLevel(previousLevel_);
        setSystemLogFolderForTesting(std::nullopt);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<SystemLogFileEntry> entries() const {
        TNLogger::shared().flush();
        std::vector<SystemLogFileEntry> result;
        std::ifstream in(dir_.path() / "tolvane.log");
        for (std::string line; std::getline(in, line);) {
            if (auto entry = parseSystemLogLine(line)) result.push_back(*entry);
        }
        return result;
    }
    // The messages written at error level in DefaultLogs.
    std::vector<std::string> defaultErrors() const {
        std::vector<std::string> messages;
        for (const auto& entry : entries()) {
            if (entry.level == LogLevel::error && entry.category == DefaultLogs::global.categoryName) {
                messages.push_back(entry.message);
            }
        }
        return messages;
    }
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    LogLevel previousLevel_ = TNLogger::shared().minimumLevel();
};

}  // namespace tolvane::test
