// The background session under threads: equal uploads asked for at the same
// moment, and pausing and resuming while transfers report.

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "transport/background/background_upload_session_manager.h"
#include "transport/upload/upload_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Reports arrive on the session's threads: progress is only counted, atomically, while completions
// are kept per identifier under the mutex and wake waitFor.
class CountingDelegate final : public BackgroundUploadSessionDelegate {
public:
    void sessionUploadDidProgress(BackgroundUploadSessionManager&, const std::string&, std::int64_t,
                                  std::int64_t) override {
        ++progress;
    }
    void sessionUploadDidComplete(BackgroundUploadSessionManager&, const std::string& identifier,
                                  const UploadResponse& response) override {
        std::lock_guard lock(mutex);
        completions[identifier] = response.status;
        done.notify_all();
    }
    // Returns false if fewer than count distinct identifiers have completed within 30 seconds; a
    // second completion under the same identifier overwrites its entry instead of adding one.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 30s, [&] { return completions.size() >= count; });
    }
    std::atomic<int> progress{0};
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::string, UploadResponse::Status> completions;
};

class BackgroundSessionConcurrencyTest : public test::UploadStandinTest {
protected:
    // The manager is released before the base fixture's teardown, so its session is gone before
    // that teardown runs.
    void TearDown() override {
        manager.reset();
        UploadStandinTest::TearDown();
    }
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<BackgroundUploadSessionManager> manager =
        BackgroundUploadSessionManager::make(delegate, makeBackgroundSessionConfiguration("test.concurrent"));
};

TEST_F(BackgroundSessionConcurrencyTest, EqualUploadsAskedForAtOnceMakeOneTask) {
    auto file = writeFile("same.bin", "same");
    constexpr int kThreads = 8;
    for (int round = 0; round < 25; ++round) {
        // Each round uses its own album path, so requests from different rounds differ and every
        // round adds one task: 25 rounds give 25.
        auto built = TQAPI::makeUploadRequest(UploadDestination::album("/api/v2/album/R" + std::to_string(round), true),
                                              "same.jpg", TQAPI::UploadType::manual);
        const URLRequest request = std::get<URLRequest>(built);
        // The latch holds all eight threads until each has arrived, so their calls race; every
        // thread passes its own identifier, so only the request is shared.
        std::latch start(kThreads);
        std::atomic<int> made{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    if (manager->uploadTask(request, file, "r" + std::to_string(round) + "-" + std::to_string(i))) ++made;
                } catch (const BackgroundUploadSessionException& error) {
                    if (error.error() == BackgroundUploadSessionErrors::uploadAlreadyExist) ++refused;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // Exactly one call creates the task and the other seven are refused as duplicates of it;
        // an exception of any other type would escape its thread and end the process.
        ASSERT_EQ(made.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), kThreads - 1);
    }
    EXPECT_EQ(manager->uploadTaskCount(), 25u);
    // The tasks were never resumed; cancelling still makes each one report a completion, which is
    // what waitFor counts.
    manager->cancelAllUploadTasks();
    ASSERT_TRUE(delegate->waitFor(25));
}

TEST_F(BackgroundSessionConcurrencyTest, PausingAndResumingWhileTransfersReport) {
    constexpr int kUploads = 6;
    for (int i = 0; i < kUploads; ++i) {
        // Six files of 256 KiB each, with distinct bytes, are resumed before the toggling starts,
        // so transfers report while it runs.
        auto file = writeFile("p" + std::to_string(i) + ".bin", std::string(256 * 1024, static_cast<char>('a' + i)));
        auto built = TQAPI::makeUploadRequest(UploadDestination::album("/api/v2/album/P", true),
                                              "p" + std::to_string(i) + ".jpg", TQAPI::UploadType::manual);
        manager->uploadTask(std::get<URLRequest>(built), file, "p" + std::to_string(i))->resume();
    }
    // Twenty suspend and resume cycles, interleaved with reads of the task table, run while the
    // transfers' own callbacks arrive.
    std::thread toggler([&] {
        for (int i = 0; i < 20; ++i) {
            manager->suspendAllUploadTasks();
            (void)manager->uploadTaskCount();
            manager->resumeAllUploadTasks();
            (void)manager->hasUploadTask("p1");
        }
        // A final resume leaves every task running whatever state the cycles left it in.
        manager->resumeAllUploadTasks();
    });
    toggler.join();
    ASSERT_TRUE(delegate->waitFor(kUploads));
    std::lock_guard lock(delegate->mutex);
    for (const auto& [identifier, status] : delegate->completions) {
        EXPECT_EQ(status, UploadResponse::Status::success) << identifier;
    }
    EXPECT_GT(delegate->progress.load(), 0);
    // Every upload succeeded and the server received exactly six, so the toggling neither lost nor
    // repeated one.
    EXPECT_EQ(area->received().size(), static_cast<std::size_t>(kUploads));
}

}  // namespace
}  // namespace tolvane
