// The upload transport writes metrics from its own threads, which may still
// be running while the process exits and static objects are destroyed: the
// metrics loggers must stay usable to the very end.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging/metrics_log.h"
#include "platform/system_log_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

constexpr const char* kLogFolderVariable = "TOLVANE_TEST_METRICS_LOG_FOLDER";

// Run only as a child (see below): exits while another thread keeps writing.
TEST(MetricsLogAtExit, DISABLED_ChildExitsWhileAThreadWritesMetrics) {
    const char* folder = std::getenv(kLogFolderVariable);
    ASSERT_NE(folder, nullptr);
    setSystemLogFolderForTesting(std::filesystem::path(folder));
    static std::atomic<bool> writing{false};
    std::thread([] {
        for (;;) {
            MetricsLog::shared().sessionTask.write(LogLevel::info, "task metrics");
            writing = true;
        }
    }).detach();
    while (!writing) std::this_thread::yield();
    std::printf("writer running\n");
    std::fflush(stdout);
    std::exit(0);
}

TEST(MetricsLogAtExit, ThreadsMayWriteMetricsWhileTheProcessExits) {
    test::TempDir logs;
    auto child = test::runTestInChild("MetricsLogAtExit.DISABLED_ChildExitsWhileAThreadWritesMetrics",
                                      {{kLogFolderVariable, logs.path().string()}});
    EXPECT_NE(child.output.find("writer running"), std::string::npos) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

}  // namespace
}  // namespace tolvane
