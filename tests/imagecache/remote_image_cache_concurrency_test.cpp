#include "imagecache/remote_image_cache.h"

#include <gtest/gtest.h>

#include "imagecache/remote_image_cache_fixture.h"

namespace tolvane::test {
namespace {

// Requests for one URL while its download is in flight make no download of
// their own; every caller is answered, in the order of the calls.
TEST_F(RemoteImageCacheTest, SimultaneousRequestsShareOneDownload) {
    auto cache = makeCache(std::nullopt);
    const std::string path = "/standin/image/shared.png";
    standin.server().setFault(path, standin::Fault::holdUntilReleased());
    request(*cache, standin.apiURL(path), 1);
    ASSERT_TRUE(standin.server().waitForHeld(1));
    request(*cache, standin.apiURL(path), 2);
    request(*cache, standin.apiURL(path), 3);
    cache->flushForTesting();  // both are waiting on the download
    standin.server().releaseHeld();

    ASSERT_TRUE(waitForAnswers(3));
    EXPECT_EQ(standin.server().requests(path).size(), 1u);
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(answers[i].caller, i + 1);
        ASSERT_TRUE(answers[i].image);
        EXPECT_EQ(answers[i].image->data, answers[0].image->data) << "one body for every caller";
    }
}

// Many threads asking for a few URLs at once: one download per URL.
TEST_F(RemoteImageCacheTest, ManyThreadsAskingAtOnceMakeOneDownloadPerURL) {
    auto cache = makeCache(std::nullopt);
    constexpr int kThreads = 8, kPerThread = 10;
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                cache->getImage(imageURL("many-" + std::to_string((t + i) % 3) + ".png"),
                                [&](std::optional<RemoteImage> image, std::optional<ClientError>) {
                                    if (image) ++answered;
                                });
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(mainQueue().runUntil([&] { return answered == kThreads * kPerThread; }, std::chrono::seconds(20)));
    for (int u = 0; u < 3; ++u)
        EXPECT_EQ(standin.server().requests("/standin/image/many-" + std::to_string(u) + ".png").size(), 1u);
}

}  // namespace
}  // namespace tolvane::test
