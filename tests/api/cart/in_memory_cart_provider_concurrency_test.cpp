// Runs under ThreadSanitizer too (label "concurrency").
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/cart/in_memory_cart_provider.h"
#include "api/cart/tq_api_response_cart.h"
#include "platform/executor.h"

namespace tolvane {
namespace {

// Answers every load on a thread of its own, as the request queue does.
class ThreadedCartSource final : public CartProvider {
public:
    // Counting starts at 1, so every cart has an ItemCount of at least 1, and the test's empty
    // check catches only null or zero carts. A null completion is skipped on the executor thread.
    void loadCart(CartCompletion completion) override {
        ++asked;
        const int count = ++answers;
        executor.async([completion = std::move(completion), count] {
            if (completion) {
                completion(std::make_shared<TQAPIResponseCart>(nlohmann::json{{"Uri", "/c"}, {"ItemCount", count}}));
            }
        });
    }
    void clearCache() override {}

    std::atomic<int> asked{0};
    std::atomic<int> answers{0};
    // A single serial executor delivers answers in the order they were asked, which lets sync()
    // wait for all of them.
    SerialExecutor executor{"cart source"};
};

TEST(InMemoryCartProviderConcurrencyTest, LoadsAndClearsFromManyThreadsAnswerEveryCallerOnce) {
    auto source = std::make_shared<ThreadedCartSource>();
    std::atomic<int> completions{0};
    std::atomic<int> empty{0};
    {
        InMemoryCartProvider provider(source);
        constexpr int kThreads = 6;
        constexpr int kCalls = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    // Thread 0 clears at i = 0, 10, …, 190, 20 clears in all, while the other five
                    // threads keep loading.
                    if (t == 0 && i % 10 == 0) provider.clearCache();
                    provider.loadCart([&](CartPtr cart) {
                        if (!cart || cart->itemCount() < 1) ++empty;
                        ++completions;
                    });
                    (void)provider.cart();
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // Queues an empty block and returns once it has run, after every answer queued before it.
        source->executor.sync([] {});  // every answer delivered
        // 6 × 200 = 1200: every loadCart call must complete exactly once, whether from memory or
        // from the source.
        EXPECT_EQ(completions.load(), kThreads * kCalls);
        EXPECT_EQ(empty.load(), 0);
        // Once a cart is kept the source is not asked again.
        const int askedBefore = source->asked.load();
        provider.loadCart(nullptr);
        provider.loadCart(nullptr);
        source->executor.sync([] {});
        // The two extra loads may reach the source at most once between them.
        EXPECT_LE(source->asked.load(), askedBefore + 1);
        EXPECT_TRUE(provider.cart());
    }
}

}  // namespace
}  // namespace tolvane
