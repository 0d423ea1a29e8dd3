#include "shell/upload_pane/thumbnail_decoding_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace tolvane::shell {
namespace {

TEST(ThumbnailDecodingThreadsTest, DecodingLeavesHalfTheCoresToDrawing) {
    const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2},
                                         {6, 3}, {8, 4}, {16, 4}, {256, 4}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(thumbnailDecodingThreads(cores), threads) << cores;
}

TEST(ThumbnailDecodingThreadsTest, TheUsableCoresAreThisProcesssAffinity) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(usableCoreCount(), CPU_COUNT(&set));
}

}  // namespace
}  // namespace tolvane::shell
