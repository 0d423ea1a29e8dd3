// Runs under ThreadSanitizer too (label "concurrency").
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread_safe_value.h"

namespace tolvane {
namespace {

// Eight threads of 2000 rounds each give 16000 changes per test, enough overlap for
// ThreadSanitizer to see races and for a lost update to show in the total.
constexpr int kThreads = 8;
constexpr int kRounds = 2000;

TEST(TQThreadSafeValueConcurrencyTest, ConcurrentInPlaceChangesLoseNoUpdate) {
    TQThreadSafeValue<long> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // modify runs the lambda on the stored value itself, so read, increment and write
            // happen as one step; if two threads could read the same value, one increment would
            // vanish and the total would fall below 16000.
            for (int i = 0; i < kRounds; ++i) counter.modify([](long& value) { ++value; });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter.value(), long{kThreads} * kRounds);
}

TEST(TQThreadSafeValueConcurrencyTest, ReadersNeverSeeAHalfWrittenValue) {
    // Writers keep both halves equal; a torn read would show them apart.
    struct Pair {
        long first = 0;
        long second = 0;
    };
    TQThreadSafeValue<Pair> box;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads / 2; ++t) {
        // Each of the kThreads / 2 = 4 rounds starts one writer and one reader. t is copied
        // because the loop variable changes, and writer t writes t * 2000 + i, so writer 1 covers
        // 2000 to 3999 and no two writers share a value.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) box.setValue(Pair{t * kRounds + i, t * kRounds + i});
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The check works on the copy value() returns, so a mismatch can only come from a
                // copy taken mid-write.
                const Pair seen = box.value();
                if (seen.first != seen.second) torn = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
}

TEST(TQThreadingConcurrencyTest, SynchronizedExcludesOtherThreadsForTheSameObject) {
    int object = 0;
    long unguarded = 0;  // only ever touched inside the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // The lock is keyed by the object's address and all threads pass the same one. Because
            // unguarded is a plain long, any overlap would show as a ThreadSanitizer race or as a
            // total below 16000.
            for (int i = 0; i < kRounds; ++i) TQThreading::synchronized(&object, [&] { ++unguarded; });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unguarded, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace tolvane
