// What a drain of the manual queue freed goes back to the system: once the
// queueing is over and a quiet time has passed, and at once when the last
// running row has ended; never while rows still run. glibc keeps what the
// drain's threads freed in their arenas, more the longer the queue: without
// a return it stayed resident after the last file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/quiet_memory_return.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

class UploadDrainMemoryTest : public UploadManagerTest {
protected:
    void SetUp() override {
        UploadManagerTest::SetUp();
        setQuietMemoryReturnForTesting(&memory);
    }
    void TearDown() override {
        setQuietMemoryReturnForTesting(nullptr);
        UploadManagerTest::TearDown();
    }

    std::vector<FileMediaAssetRef> photos(int count) {
        std::vector<FileMediaAssetRef> assets;
        for (int i = 0; i < count; ++i) {
            assets.push_back(asset(writeFile(fmt::format("m{}.jpg", i), std::string(64 * 1024, static_cast<char>('a' + i)))));
        }
        return assets;
    }

    // Never advanced unless a test says so: a return that comes at once is
    // the drained one, not the quiet time's.
    ManualClock clock;
    int returns = 0;
    std::size_t completedAtFirstReturn = 0;
    QuietMemoryReturn memory{mainQueue(), 2s,
                             [this] {
                                 if (returns++ == 0) completedAtFirstReturn = countNotes(UploadNotification::uploadCompleted);
                             },
                             clock};
};

TEST_F(UploadDrainMemoryTest, WhatTheDrainFreedGoesBackOnceItsLastRowHasSettled) {
    makeManager();
    // More than run at once, so the drain refills its places on the way.
    constexpr int kFiles = 8;
    ASSERT_EQ(queue(photos(kFiles)).rowsQueued, static_cast<std::size_t>(kFiles));
    ASSERT_TRUE(waitUntilIdle());
    mainQueue().runPending();
    ASSERT_EQ(countNotes(UploadNotification::uploadCompleted), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(returns, 1) << "the freed memory was not given back when the queue ran dry";
    EXPECT_EQ(completedAtFirstReturn, static_cast<std::size_t>(kFiles)) << "given back while rows still ran";
}

TEST_F(UploadDrainMemoryTest, WhatTheQueueingFreedGoesBackAQuietTimeLaterWhileNothingRuns) {
    makeManager(false);  // paused: the rows wait, nothing drains
    ASSERT_EQ(queue(photos(3)).rowsQueued, 3U);
    mainQueue().runPending();
    EXPECT_EQ(returns, 0) << "not while the queueing may still be followed by more";
    clock.advance(2s);
    mainQueue().runPending();
    EXPECT_EQ(returns, 1) << "the rows the queueing read and wrote stay resident";
}

}  // namespace
}  // namespace tolvane::test
