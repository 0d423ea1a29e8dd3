// Several threads decoding through fewer picture workers at once (as the
// upload pane's decoding threads and the analysis do): each caller waits
// for an idle worker, gets its own picture's pixels, and a worker that dies
// under one caller leaves the others' answers whole. Workers ended for
// idleness while other callers come leave their answers whole too.
#include "vision/worker/picture_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/executor.h"
#include "support/temp_dir.h"
#include "vision/fixtures/picture_files.h"

namespace tolvane::vision::worker {
namespace {

// Each caller decodes pictures of its own, whose size names them: 40 +
// caller by 30 + index, all red.
std::filesystem::path pictureOf(const std::filesystem::path& dir, int caller, int index) {
    return dir / ("p" + std::to_string(caller) + "-" + std::to_string(index) + ".jpg");
}

void writePictures(const std::filesystem::path& dir, int callers, int pictures) {
    for (int caller = 0; caller < callers; ++caller) {
        for (int index = 0; index < pictures; ++index) {
            const auto red = test::jpegBytes(40 + caller, 30 + index, {200, 20, 20});
            test::writeFileBytes(pictureOf(dir, caller, index), red);
        }
    }
}

// Whether the pool's answer for the caller's picture is that picture: its
// size, and its pixels written where the caller asked.
bool decodesItsOwnPicture(PictureWorkerPool& pool, const std::filesystem::path& dir, int caller, int index) {
    std::vector<std::uint8_t> pixels;
    const auto decoded = pool.decodeInto(pictureOf(dir, caller, index), {}, [&](int width, int height, int channels) {
        pixels.assign(std::size_t(width) * height * channels, 0);
        return PixelTarget{pixels.data(), std::size_t(width) * channels};
    });
    const auto* info = std::get_if<PreviewInfo>(&decoded);
    return info && info->width == 40 + caller && info->height == 30 + index && pixels[2] >= 150;
}

TEST(PictureWorkerPoolConcurrency, CallersShareTheWorkersAndGetTheirOwnPictures) {
    ::setenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS", "1", 1);
    test::TempDir dir;
    constexpr int kCallers = 4;
    constexpr int kPictures = 6;
    writePictures(dir.path(), kCallers, kPictures);
    test::writeFileBytes(dir / "photo.worker-crash", test::jpegBytes(40, 30, {200, 20, 20}));
    PictureWorkerPool::Options options;
    options.workers = 2;
    PictureWorkerPool pool(options);
    std::vector<int> wrong(kCallers, 0);
    std::vector<std::thread> threads;
    for (int caller = 0; caller < kCallers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int index = 0; index < kPictures; ++index) {
                if (caller == 0 && index == 2) (void)pool.readProperties(dir / "photo.worker-crash");
                if (!decodesItsOwnPicture(pool, dir.path(), caller, index)) ++wrong[caller];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int caller = 0; caller < kCallers; ++caller) EXPECT_EQ(wrong[caller], 0) << "caller " << caller;
    // At most the two, and one for the worker the fault ended: no answer
    // was lost to a worker that another caller's request ended.
    EXPECT_LE(pool.startedWorkers(), 3u);
    ::unsetenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
}

TEST(PictureWorkerPoolConcurrency, WorkersEndedForIdlenessWhileCallersComeLeaveEveryAnswerWhole) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    constexpr int kCallers = 3;
    constexpr int kPictures = 6;
    writePictures(dir.path(), kCallers, kPictures);
    ManualClock clock;
    SerialExecutor releaseOn("picture-worker-pool-concurrency-test.release");
    PictureWorkerPool::Options options;
    options.workers = 2;
    options.clock = &clock;
    options.releaseOn = &releaseOn;
    // Every moment without a request ends the workers at the clock's next
    // step; the steps never reach a request's deadline.
    options.idleTime = 1ms;
    options.deadline = 24h;
    PictureWorkerPool pool(options);
    std::vector<int> wrong(kCallers, 0);
    std::atomic<int> running{kCallers}, paused{0};
    std::promise<void> resume;
    const std::shared_future<void> resumed = resume.get_future().share();
    std::vector<std::thread> threads;
    for (int caller = 0; caller < kCallers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int index = 0; index < kPictures; ++index) {
                if (index == kPictures / 2) {
                    ++paused;  // all at once: the pool is idle for certain
                    resumed.wait();
                }
                if (!decodesItsOwnPicture(pool, dir.path(), caller, index)) ++wrong[caller];
            }
            --running;
        });
    }
    // The clock moves on while the callers decode: endings run on
    // `releaseOn` between and beside their requests.
    bool pausedOnce = false;
    std::size_t startedAtPause = 0;
    while (running > 0) {
        clock.advance(1ms);
        if (!pausedOnce && paused == kCallers) {
            clock.advance(1ms);  // past the idle time the last request started
            releaseOn.sync([] {});
            EXPECT_EQ(pool.liveWorkers(), 0u);
            startedAtPause = pool.startedWorkers();
            pausedOnce = true;
            resume.set_value();
        }
        std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    for (int caller = 0; caller < kCallers; ++caller) EXPECT_EQ(wrong[caller], 0) << "caller " << caller;
    EXPECT_GT(pool.startedWorkers(), startedAtPause);  // the pause ended them: the requests after it started more
    clock.advance(1ms);
    releaseOn.sync([] {});
    EXPECT_EQ(pool.liveWorkers(), 0u);
}

}  // namespace
}  // namespace tolvane::vision::worker
