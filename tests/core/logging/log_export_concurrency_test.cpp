// Runs under ThreadSanitizer too (label "concurrency").
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Checks that four fetchLogs calls, issued back to back while a second thread writes 2000 entries
// under the same category, each finish within 20 seconds. Each must return entries sorted newest
// first that hold at least the 20 entries logged before the fetches, with "before 0" as the
// oldest. The system log goes to a temporary folder for the test and is pointed back to the
// default afterwards.
TEST(LogExportConcurrencyTest, FetchesRunAtOnceWhileOtherThreadsLog) {
    test::TempDir dir;
    setSystemLogFolderForTesting(dir.path());
    // Set one second back so the 20 entries written right after all fall on or after it.
    const auto start = std::chrono::system_clock::now() - std::chrono::seconds(1);
    const LoggingSystem category{"Export concurrency"};
    for (int i = 0; i < 20; ++i) TNLogger::shared().info(category, "before {}", i);

    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) TNLogger::shared().info(category, "during {}", i);
    });
    std::vector<std::future<LogFetchResult>> fetches;
    for (int i = 0; i < 4; ++i) {
        fetches.push_back(TNLogger::shared().fetchLogs(start, std::vector<std::string>{category.categoryName}));
    }
    writer.join();
    for (auto& fetch : fetches) {
        ASSERT_EQ(fetch.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto result = fetch.get();
        // Everything logged before the call is there, newest first.
        ASSERT_GE(result.entries.size(), 20u);
        for (std::size_t i = 1; i < result.entries.size(); ++i) {
            EXPECT_GE(result.entries[i - 1].date, result.entries[i].date);
        }
        EXPECT_EQ(result.entries.back().message, "before 0");
    }
    // Pending lines from the logger are written out while the folder still points at the temporary
    // directory.
    TNLogger::shared().flush();
    setSystemLogFolderForTesting(std::nullopt);
}

}  // namespace
}  // namespace tolvane
