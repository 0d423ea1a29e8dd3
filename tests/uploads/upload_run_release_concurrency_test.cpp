// A finished upload's operations (its check, its transfer and all they hold)
// are let go off the main thread: the main thread held the last reference
// to them and destroyed them for every file, on the drain's busiest thread.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

class UploadRunReleaseTest : public UploadManagerTest, public ::testing::WithParamInterface<int> {};

TEST_P(UploadRunReleaseTest, FinishedRunsOperationsAreDestroyedOffTheMainThread) {
    const int files = GetParam();
    makeManager();
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < files; ++i) {
        assets.push_back(asset(writeFile(fmt::format("run{}.jpg", i), fmt::format("run content {}", i))));
    }
    const auto destroyedBefore = TestUploadMaker::operationsDestroyed();
    const auto onMainBefore = TestUploadMaker::operationsDestroyedOnMainThread();
    queue(std::move(assets));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(uploads->putCount(), files);
    for (int i = 0; i < files; ++i) EXPECT_EQ(statusOf(dir / fmt::format("run{}.jpg", i)), UploadCode::success) << i;

    // Every run's operation goes, none of them on the main thread.
    EXPECT_TRUE(mainQueue().runUntil(
        [&] { return TestUploadMaker::operationsDestroyed() - destroyedBefore >= static_cast<std::size_t>(files); },
        std::chrono::seconds(20)));
    EXPECT_EQ(TestUploadMaker::operationsDestroyed() - destroyedBefore, static_cast<std::size_t>(files));
    EXPECT_EQ(TestUploadMaker::operationsDestroyedOnMainThread() - onMainBefore, 0u);
}

INSTANTIATE_TEST_SUITE_P(QueueLengths, UploadRunReleaseTest, ::testing::Values(3, 17, 30));

}  // namespace
}  // namespace tolvane::test
