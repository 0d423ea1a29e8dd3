/*
 * Checks that thumbnail decoding is given half the cores it is told of, at least one thread and at
 * most four.
 */
#include "shell/upload_pane/thumbnail_decoding_threads.h"

#include <gtest/gtest.h>

namespace tolvane::shell {
namespace {

TEST(ThumbnailDecodingThreadsTest, DecodingLeavesHalfTheCoresToDrawing) {
    // Zero or negative counts still give one thread, and 16 cores halve to 8 but are held to 4.
    const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2},
                                         {6, 3}, {8, 4}, {16, 4}, {256, 4}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(thumbnailDecodingThreads(cores), threads) << cores;
}

}  // namespace
}  // namespace tolvane::shell
