// The analysis of uploaded photos runs in the background: its threads and
// its picture workers at nice 19, under SCHED_IDLE and in the idle I/O
// class, while the threads that hand it work keep their priority; and its
// pools are sized by the processors this process may run on, as a
// `taskset -c` of two leaves them.
#include "vision/background_analyzer.h"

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

Priority thisThreadsPriority() {
    const pid_t thread = ::gettid();
    errno = 0;
    return {::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)), ::sched_getscheduler(thread), ioClassOf(thread)};
}

// Records where and how it was called.
class RecordingAnalyzer final : public ImageAnalyzer {
public:
    std::optional<ImageProperties> readProperties(const std::filesystem::path&) override {
        record();
        ImageProperties properties;
        properties.orientation = 6;
        return properties;
    }
    std::variant<PerformError, AnalysisResults> perform(const std::filesystem::path& file, std::optional<unsigned>,
                                                        const AnalysisRequests&) override {
        record();
        if (file == "throws") throw std::runtime_error("engine failed");
        return PerformError{PerformFailure::noImage, "seen " + file.string()};
    }

    std::mutex mutex;
    std::vector<std::pair<pid_t, Priority>> calls;

private:
    void record() {
        std::lock_guard lock(mutex);
        calls.emplace_back(::gettid(), thisThreadsPriority());
    }
};

TEST(BackgroundAnalysisTest, TheAnalysisRunsOnLoweredThreadsWhileItsCallerKeepsItsPriority) {
    auto recording = std::make_shared<RecordingAnalyzer>();
    auto analyzer = makeBackgroundImageAnalyzer(recording, 2);
    const Priority before = thisThreadsPriority();

    const auto properties = analyzer->readProperties("a.jpg");
    const auto performed = analyzer->perform("b.jpg", std::nullopt, {true, true, true});
    EXPECT_THROW(analyzer->perform("throws", std::nullopt, {}), std::runtime_error);

    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->orientation, 6u);
    ASSERT_TRUE(std::holds_alternative<PerformError>(performed));
    EXPECT_EQ(std::get<PerformError>(performed).description, "seen b.jpg");
    ASSERT_EQ(recording->calls.size(), 3u);
    for (const auto& [thread, priority] : recording->calls) {
        EXPECT_NE(thread, ::gettid());
        EXPECT_EQ(priority, (Priority{19, SCHED_IDLE, kIdleIoClass}));
    }
    EXPECT_EQ(thisThreadsPriority(), before);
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
            const auto threads = backgroundAnalysisThreads(5);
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
