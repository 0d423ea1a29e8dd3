// Runs under ThreadSanitizer too (label "concurrency").
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analytics/analytics_test_support.h"
#include "standin/routes_collector.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// The fixture supplies the standin server that the tracker sends to.
class AnalyticsConcurrencyTest : public test::StandinTest {};

TEST_F(AnalyticsConcurrencyTest, EventsFromManyThreadsArriveInTheOrderTheyWereTracked) {
    test::TempDir dir;
    test::AttemptLog log;
    TNAnalytics analytics(test::collectorHost(standin), "install-7", test::testAppConfig(),
                          test::trackerOptions(dir / "events.sqlite", standin, log));
    // The lock covers both the numbering and the track call, so the order of track calls is the
    // order of the values. Without it, two threads could take 0 and 1 and then track them in
    // reverse.
    std::mutex order;
    int next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                auto event = std::make_shared<test::TestEvent>();
                std::lock_guard lock(order);  // the call order is the numbering order
                event->value_ = next++;
                analytics.track(event);
                // Happens at i = 0, 5 and 10, so each thread changes the user three times, twelve
                // in all, racing the other threads' track calls.
                if (i % 5 == 0) analytics.setUser(std::make_shared<test::TestUser>());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The server is read only after the last accepted attempt leaves nothing stored. Otherwise
    // fewer than 60 events could be counted.
    ASSERT_TRUE(log.waitUntilDrained());
    std::vector<double> values;
    for (const auto& event : standin::collectorArea(standin.server())->events()) {
        // Other event types the tracker sends are skipped, so only the 60 tracked events are
        // counted.
        if (event["event_type"] == "structured") values.push_back(event["value"].get<double>());
    }
    ASSERT_EQ(values.size(), 60u);
    // Value i at index i holds only if the server received the events in exactly the order of
    // their numbering.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<double>(i));
}

}  // namespace
}  // namespace tolvane
