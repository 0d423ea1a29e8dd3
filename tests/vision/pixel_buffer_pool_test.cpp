// The pool the analysis's pictures take their memory from: which freed
// buffers a new picture gets, and how much the pool keeps.
#include "vision/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvane::vision {
namespace {

constexpr std::size_t kMiB = 1 << 20;

cv::Mat pooled(PixelBufferPool& pool, int rows, int cols) {
    cv::Mat image;
    image.allocator = &pool;
    image.create(rows, cols, CV_8UC1);
    return image;
}

TEST(PixelBufferPool, AFreedBufferGoesToTheNextPictureItHoldsAndNotTwiceOver) {
    struct Case {
        const char* name;
        int firstRows;   // of 1 MiB each: the picture freed
        int secondRows;  // the picture that follows
        bool reused;
    };
    const Case cases[] = {
        {"the same size", 4, 4, true},
        {"smaller, down to half", 4, 2, true},
        {"less than half", 4, 1, false},
        {"larger", 4, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelBufferPool pool(64 * kMiB);
        const uchar* first = nullptr;
        {
            cv::Mat image = pooled(pool, c.firstRows, static_cast<int>(kMiB));
            first = image.data;
            image.setTo(7);
        }
        cv::Mat next = pooled(pool, c.secondRows, static_cast<int>(kMiB));
        EXPECT_EQ(next.data == first, c.reused);
        EXPECT_EQ(pool.counts().fresh, c.reused ? 1u : 2u);
        EXPECT_EQ(pool.counts().reused, c.reused ? 1u : 0u);
        // Written and read whole: the buffer holds the picture.
        next.setTo(9);
        EXPECT_EQ(cv::countNonZero(next == 9), static_cast<int>(next.total()));
    }
}

TEST(PixelBufferPool, KeepsOnlyLargeBuffersAndNoMoreThanItsLimitTheOldestGoingFirst) {
    PixelBufferPool pool(10 * kMiB);
    { cv::Mat small = pooled(pool, 100, 100); }
    EXPECT_EQ(pool.counts().keptBytes, 0u);
    { cv::Mat beyond = pooled(pool, 11, static_cast<int>(kMiB)); }
    EXPECT_EQ(pool.counts().keptBytes, 0u);
    const uchar* oldest = nullptr;
    const uchar* newest = nullptr;
    {
        cv::Mat a = pooled(pool, 4, static_cast<int>(kMiB));
        cv::Mat b = pooled(pool, 4, static_cast<int>(kMiB));
        cv::Mat c = pooled(pool, 3, static_cast<int>(kMiB));
        oldest = a.data;
        newest = c.data;
        a.release();  // 4 kept
        b.release();  // 8 kept
        c.release();  // 11 beyond the limit: a goes, 7 kept
    }
    EXPECT_EQ(pool.counts().keptBytes, 7 * kMiB);
    const auto fresh = pool.counts().fresh;
    cv::Mat again = pooled(pool, 3, static_cast<int>(kMiB));
    EXPECT_EQ(again.data, newest);
    cv::Mat other = pooled(pool, 4, static_cast<int>(kMiB));
    EXPECT_NE(other.data, oldest);  // b's, or fresh memory: a's was given back
    EXPECT_EQ(pool.counts().fresh, fresh);
    EXPECT_EQ(pool.counts().keptBytes, 0u);
}

// An image dropped on another thread than the one that made it (an engine
// finishing elsewhere) goes back to the same pool.
TEST(PixelBufferPool, APictureFreedOnAnotherThreadIsKeptForTheNext) {
    PixelBufferPool pool(64 * kMiB);
    cv::Mat image = pooled(pool, 2, static_cast<int>(kMiB));
    const uchar* data = image.data;
    std::thread([moved = std::move(image)]() mutable { moved.release(); }).join();
    EXPECT_EQ(pool.counts().keptBytes, 2 * kMiB);
    EXPECT_EQ(pooled(pool, 2, static_cast<int>(kMiB)).data, data);
}

// An idle program releases what the pool keeps; a picture still held is
// left alone and comes back to the pool when freed.
TEST(PixelBufferPool, ReleasingFreesTheKeptBuffersAndLeavesTheLentOnes) {
    PixelBufferPool pool(64 * kMiB);
    { cv::Mat freed = pooled(pool, 4, static_cast<int>(kMiB)); }
    cv::Mat held = pooled(pool, 2, static_cast<int>(kMiB));
    { cv::Mat another = pooled(pool, 3, static_cast<int>(kMiB)); }
    EXPECT_EQ(pool.counts().keptBytes, 3 * kMiB) << "the 4 MiB buffer went to `held`, the 3 MiB one is kept";
    EXPECT_TRUE(pool.lends());

    pool.releaseKept();
    EXPECT_EQ(pool.counts().keptBytes, 0u);
    {
        cv::Mat next = pooled(pool, 3, static_cast<int>(kMiB));
        EXPECT_EQ(pool.counts().reused, 1u) << "only `held` was served kept memory: none was left after the release";
    }
    held.setTo(5);  // still its own memory
    EXPECT_EQ(cv::countNonZero(held == 5), static_cast<int>(held.total()));
    held.release();
    EXPECT_FALSE(pool.lends());
    EXPECT_EQ(pool.counts().keptBytes, 4 * kMiB + 3 * kMiB) << "both came back to the pool";
}

}  // namespace
}  // namespace tolvane::vision
