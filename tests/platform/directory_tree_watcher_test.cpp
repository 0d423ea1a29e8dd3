/*
 * Tests DirectoryTreeWatcher, which holds an inotify watch on each directory of a tree plus one on
 * the root's parent. It reads events on its own thread and delivers them as callbacks on an
 * executor. The fixture counts changed, removed and watch-limit reports and keeps the last moved
 * path. watch returns only once the starting tree is watched, and waitForChange pumps the main
 * queue until the change count grows. The tests cover deep changes, directories made later,
 * merging of bursts, a rename or removal of the root, stopping, a missing root, and a real watch
 * limit reached in a child process.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>

#include "platform/directory_tree_watcher.h"
#include "platform/main_queue.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// Events are read on the watcher's thread and delivered on the main queue;
// the waits below bound how long the kernel and that thread may take.
class DirectoryTreeWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
    }

    // A start error fails the test, but the pointer is still returned, null or not, so each caller
    // asserts on it.
    std::unique_ptr<DirectoryTreeWatcher> watch(const fs::path& root) {
        DirectoryTreeWatcherEvents events;
        events.changed = [this] { ++changes; };
        events.moved = [this](const fs::path& to) { movedTo = to; };
        events.removed = [this] { ++removals; };
        // The reported limit is ignored here; only the child test below looks at it.
        events.watchLimitReached = [this](std::optional<long>) { ++limitReports; };
        std::error_code error;
        auto watcher = DirectoryTreeWatcher::start(root, mainQueue(), events, error);
        EXPECT_FALSE(error) << error.message();
        if (watcher) {
            EXPECT_TRUE(watcher->waitUntilTreeWatched(5s));
        }
        return watcher;
    }

    bool waitForChange() {
        const int before = changes;
        // runUntil gives false if 5 s pass before the count grows.
        return mainQueue().runUntil([&] { return changes > before; }, 5s);
    }

    test::TempDir dir;
    int changes = 0;
    int removals = 0;
    int limitReports = 0;
    std::optional<fs::path> movedTo;
};

TEST_F(DirectoryTreeWatcherTest, WatchesEveryDirectoryOfTheTreeAndReportsChangesDeepInside) {
    fs::create_directories(dir / "a/b/c");
    fs::create_directories(dir / "d");
    auto watcher = watch(dir.path());
    ASSERT_TRUE(watcher);
    // watchCount counts only the tree's directories, not the parent: root, a, a/b, a/b/c and d
    // make 5.
    EXPECT_EQ(watcher->watchCount(), 5u);

    touch(dir / "a/b/c/photo.jpg");
    EXPECT_TRUE(waitForChange());
}

TEST_F(DirectoryTreeWatcherTest, NewDirectoriesAreWatchedAsTheyAppear) {
    auto watcher = watch(dir.path());
    ASSERT_TRUE(watcher);
    fs::create_directories(dir / "new/inner");
    ASSERT_TRUE(waitForChange());
    // The root, new and new/inner make 3 once both new directories have been picked up.
    ASSERT_TRUE(mainQueue().runUntil([&] { return watcher->watchCount() == 3; }, 5s)) << watcher->watchCount();

    touch(dir / "new/inner/late.jpg");
    EXPECT_TRUE(waitForChange()) << "a file in a directory created after the start is seen";
}

TEST_F(DirectoryTreeWatcherTest, ABurstIsDeliveredAsFewCallsNotOnePerEvent) {
    auto watcher = watch(dir.path());
    ASSERT_TRUE(watcher);
    for (int i = 0; i < 200; ++i) touch(dir / ("f" + std::to_string(i) + ".jpg"));
    ASSERT_TRUE(waitForChange());
    // Pumps the queue for a full 200 ms with no exit condition, so the rest of the burst has time
    // to arrive.
    mainQueue().runUntil([] { return false; }, 200ms);
    EXPECT_LT(changes, 50) << "a pending change absorbs the following ones";
}

TEST_F(DirectoryTreeWatcherTest, ARenameOfTheWatchedDirectoryItselfIsFollowed) {
    fs::create_directories(dir / "Photos/sub");
    auto watcher = watch(dir / "Photos");
    ASSERT_TRUE(watcher);
    // A rename within the same parent is reported as a move to the new path.
    fs::rename(dir / "Photos", dir / "Renamed");
    ASSERT_TRUE(mainQueue().runUntil([&] { return movedTo.has_value(); }, 5s));
    EXPECT_EQ(*movedTo, dir / "Renamed");
    // root() follows the rename rather than keeping the old path.
    EXPECT_EQ(watcher->root(), dir / "Renamed");
    EXPECT_EQ(removals, 0);

    // The watches below moved with it.
    touch(dir / "Renamed/sub/after-move.jpg");
    EXPECT_TRUE(waitForChange());
}

TEST_F(DirectoryTreeWatcherTest, AMoveOutOfItsParentReadsAsRemoval) {
    fs::create_directories(dir / "parent/Photos");
    fs::create_directories(dir / "elsewhere");
    auto watcher = watch(dir / "parent/Photos");
    ASSERT_TRUE(watcher);
    // A move into another parent loses the root from view, so it must come as a removal with no
    // move report.
    fs::rename(dir / "parent/Photos", dir / "elsewhere/Photos");
    EXPECT_TRUE(mainQueue().runUntil([&] { return removals == 1; }, 5s));
    EXPECT_FALSE(movedTo.has_value());
}

TEST_F(DirectoryTreeWatcherTest, RemovalOfTheWatchedDirectoryIsReported) {
    fs::create_directories(dir / "Gone");
    auto watcher = watch(dir / "Gone");
    ASSERT_TRUE(watcher);
    fs::remove_all(dir / "Gone");
    EXPECT_TRUE(mainQueue().runUntil([&] { return removals == 1; }, 5s));
}

TEST_F(DirectoryTreeWatcherTest, StoppingReleasesEveryWatchAndNoCallbackFollows) {
    fs::create_directories(dir / "a/b");
    // This counts all of the process's inotify watches, so only the difference made by this
    // watcher matters.
    const std::size_t before = inotifyWatchCountOfProcess();
    auto watcher = watch(dir.path());
    ASSERT_TRUE(watcher);
    EXPECT_EQ(inotifyWatchCountOfProcess(), before + 4) << "three directories and the parent";

    touch(dir / "a/b/x.jpg");
    // Let the event reach the main queue, then stop before it runs.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (mainQueue().pendingCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_GT(mainQueue().pendingCount(), 0u);
    // Destroying the watcher stops it, and the delivery already queued must then do nothing.
    watcher.reset();
    mainQueue().runPending();
    EXPECT_EQ(changes, 0) << "a change queued before the stop is not delivered";
    // Every watch is released, the parent's included.
    EXPECT_EQ(inotifyWatchCountOfProcess(), before);
}

TEST_F(DirectoryTreeWatcherTest, AMissingRootFailsWithItsError) {
    std::error_code error;
    auto watcher = DirectoryTreeWatcher::start(dir / "missing", mainQueue(), {}, error);
    EXPECT_FALSE(watcher);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Runs the task on the thread that posts it.
class InlineExecutor final : public Executor {
public:
    // Callbacks then run on the watcher's reader thread itself, so the child needs no main queue,
    // and its counters are atomics.
    void async(Task task) override { task(); }
    bool isCurrent() const override { return true; }
};

bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The watch limit is real: a child process enters a user namespace of its
// own, where it may lower the limit without touching the machine's, and
// watches a tree with more directories than the limit allows. (Entering a
// user namespace needs a process with one thread, hence a fresh child.)
TEST(DirectoryTreeWatcherLimitTest, DISABLED_ChildUnderALowWatchLimit) {
    // The parent test sets this to the tree it built.
    const fs::path root = std::getenv("TOLVANE_WATCH_TREE");
    const uid_t uid = ::getuid();
    // Exit code 77 is what the parent test turns into a skip.
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    // Maps uid 0 inside the new namespace to the caller's uid, a range one id wide.
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) ::_exit(77);
    // Lowers the watch limit to 4 within this namespace only.
    if (!writeFile("/proc/sys/user/max_inotify_watches", "4")) ::_exit(77);
    InlineExecutor inline_;
    std::atomic<int> reports{0};
    std::atomic<long> reportedLimit{-1};
    DirectoryTreeWatcherEvents events;
    events.watchLimitReached = [&](std::optional<long> limit) {
        ++reports;
        // -2 marks a report that arrived without a limit.
        reportedLimit = limit.value_or(-2);
    };
    std::error_code error;
    auto watcher = DirectoryTreeWatcher::start(root, inline_, events, error);
    // Exit 2 means the watcher failed to start or to watch the tree within 5 s.
    if (!watcher || !watcher->waitUntilTreeWatched(5s)) ::_exit(2);
    // A directory made beyond the limit does not report a second time.
    fs::create_directories(root / "late");
    std::this_thread::sleep_for(100ms);  // gives the reader thread the event; nothing to wait on
    // Four watches: the parent, the root and two of its eight directories.
    const bool ok = reports == 1 && reportedLimit == 4 && watcher->watchCount() == 3;
    // The line reaches the parent's output, so a failure shows the counts.
    std::printf("reports=%d limit=%ld watches=%zu\n", reports.load(), reportedLimit.load(), watcher->watchCount());
    watcher.reset();
    // _exit skips stdio's own flushing, so stdout is flushed by hand first.
    std::fflush(stdout);
    ::_exit(ok ? 0 : 3);
}

TEST_F(DirectoryTreeWatcherTest, ReachingTheWatchLimitIsReportedOnceWithTheLimit) {
    // Eight directories, plus the root and its parent, need more watches than the child's limit of
    // four.
    for (int i = 0; i < 8; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
    // The disabled test runs only here, in a child that is given the tree's path.
    const auto result = test::runTestInChild("DirectoryTreeWatcherLimitTest.DISABLED_ChildUnderALowWatchLimit",
                                             {{"TOLVANE_WATCH_TREE", dir.path().string()}});
    if (result.exitCode == 77) GTEST_SKIP() << "user namespaces are not available here";
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace tolvane
