// Runs under ThreadSanitizer too (label "concurrency").
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/imaging/image_converter.h"
#include "core/imaging/image_test_support.h"

namespace tolvane {
namespace {

// note() tracks how many callbacks overlap; mostInside records the peak.
TEST(ImageConverterConcurrencyTest, ConversionsFromManyThreadsRunOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> converted{0};
    std::atomic<int> asyncDone{0};
    const auto note = [&](const std::optional<std::string>& data) {
        const int now = ++inside;
        int seen = mostInside.load();
        // A compare-exchange that fails reloads seen. The loop ends once the peak is at least now,
        // including when another thread raised it first.
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
        if (data) ++converted;
        --inside;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const auto image = test::gradientImage(20 + t, 10 + i, RasterImage::ColorSpace::rgb);
                ImageConverter::jpegDataFromImage(image, UniformType::jpeg,
                                                  [&](std::optional<std::string> data) { note(data); });
                std::optional<std::string> jpeg;
                // *jpeg is dereferenced right after this call, so the test relies on the callback
                // having run before jpegDataFromImage returns.
                ImageConverter::jpegDataFromImage(image, UniformType::jpeg,
                                                  [&](std::optional<std::string> data) { jpeg = data; });
                ImageConverter::jpegDataAsync(*jpeg, std::string(UniformType::jpeg),
                                              [&](std::optional<std::string> data) {
                                                  note(data);
                                                  ++asyncDone;
                                              });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // An empty block run with sync on the conversion queue is the wait for the queued async
    // conversions before counting.
    ImageConverter::imageConversionQueue().sync([] {});
    // 4 threads × 5 images give 20 async callbacks. converted = 20 direct + 20 async = 40, each
    // with non-null data.
    EXPECT_EQ(asyncDone.load(), 20);
    EXPECT_EQ(converted.load(), 40);
    // A peak of 1 means no two conversion callbacks ever overlapped.
    EXPECT_EQ(mostInside.load(), 1);
}

}  // namespace
}  // namespace tolvane
