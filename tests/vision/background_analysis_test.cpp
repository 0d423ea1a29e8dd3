// The analysis of uploaded photos runs in the background: its picture
// worker at nice 19, under SCHED_IDLE and in the idle I/O class (its engine
// threads: platform/background_threads.h), the thumbnails' workers not; and
// its pools are sized by the processors this process may run on, as a
// `taskset -c` of two leaves them.
#include "vision/analysis_engines.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/restricted_processors.h"
#include "vision/worker/picture_worker_pool.h"
#include "vision/worker/worker_process.h"

namespace tolvane::vision {
namespace {

constexpr int kIdleIoClass = 3;

struct Priority {
    int nice = 0;
    int policy = 0;
    int ioClass = 0;
    bool operator==(const Priority&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Priority& priority) {
    return out << "nice " << priority.nice << ", policy " << priority.policy << ", I/O class " << priority.ioClass;
}

int ioClassOf(pid_t thread) {
    const long value = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, thread);
    return value < 0 ? -1 : static_cast<int>(value >> 13);
}

// As the kernel reports it in /proc/<pid>/stat: the nice value is field
// 19, the policy field 41 (counted from the process id, after the name in
// parentheses, which may hold blanks).
Priority priorityInProc(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::vector<std::string> after{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (after.size() < 39) return {-100, -100, -100};
    return {std::stoi(after[19 - 3]), std::stoi(after[41 - 3]), ioClassOf(pid)};
}

TEST(BackgroundAnalysisTest, OnlyAnAnalysisWorkerIsLoweredAndItIsLoweredBeforeItReadsAFile) {
    const Priority ours = priorityInProc(::getpid());
    struct Case {
        bool background;
        Priority expected;
    };
    for (const auto& [background, expected] : {Case{false, ours}, Case{true, {19, SCHED_IDLE, kIdleIoClass}}}) {
        worker::WorkerSettings settings;
        settings.executable = worker::defaultWorkerExecutable();
        settings.background = background;
        std::string error;
        // The worker answers once it is ready, after its priority is set.
        auto process = worker::WorkerProcess::start(settings, systemClock(), std::chrono::seconds(60), &error);
        ASSERT_TRUE(process) << error;
        const Priority seen = priorityInProc(process->processId());
        if (background) {
            EXPECT_EQ(seen, expected);
        } else {
            // Not lowered: the nice value and policy of this process (the
            // I/O class, unset, reads by the nice value).
            EXPECT_EQ(seen.nice, expected.nice);
            EXPECT_EQ(seen.policy, expected.policy);
        }
    }
}

// Sized in a child restricted to `processors`, as `taskset -c` starts the
// application.
TEST(BackgroundAnalysisTest, PoolsAreSizedByTheProcessorsThisProcessMayUse) {
    struct Case {
        int processors;
        int thumbnailWorkers, analysisWorkers, analysisThreads;
    };
    const Case cases[] = {{1, 2, 1, 1}, {2, 2, 1, 2}, {8, 4, 1, 5}};
    for (const auto& c : cases) {
        const auto sizes = test::exitCodeOnProcessors(c.processors, [] {
            const auto thumbnails = worker::sharedPictureWorkerOptions().workers;
            const auto analysis = worker::analysisPictureWorkerOptions().workers;
            const auto threads = analysisEngineThreads(5);
            return static_cast<int>(thumbnails | analysis << 3 | threads << 5);
        });
        if (!sizes) continue;  // this machine lets the test use fewer processors
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(*sizes & 7, c.thumbnailWorkers);
        EXPECT_EQ(*sizes >> 3 & 3, c.analysisWorkers);
        EXPECT_EQ(*sizes >> 5, c.analysisThreads);
    }
    // The analysis workers are lowered, the thumbnails' are not.
    EXPECT_TRUE(worker::analysisPictureWorkerOptions().worker.background);
    EXPECT_FALSE(worker::sharedPictureWorkerOptions().worker.background);
}

}  // namespace
}  // namespace tolvane::vision
