// The tracker's store keeps the number of waiting events itself: it must
// agree with the rows, through adds, removals of rows present or not, and
// a reopening.
#include <gtest/gtest.h>

#include "analytics/analytics_event_store.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

std::vector<std::int64_t> rowsOf(const std::vector<AnalyticsEventStore::StoredEvent>& events) {
    std::vector<std::int64_t> rows;
    for (const auto& event : events) rows.push_back(event.row);
    return rows;
}

TEST(AnalyticsEventStoreTest, TheCountFollowsTheRowsThroughRemovalsAndAReopening) {
    test::TempDir dir;
    const auto file = dir / "events.sqlite";
    {
        auto store = AnalyticsEventStore::open(file);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->count(), 0u);
        for (const char* payload : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) ASSERT_TRUE(store->add(payload));
        EXPECT_EQ(store->count(), 3u);
        auto rows = rowsOf(store->oldest(2));
        ASSERT_EQ(rows.size(), 2u);
        rows.push_back(rows.back() + 1000);  // no such row: nothing removed for it
        ASSERT_TRUE(store->remove(rows));
        EXPECT_EQ(store->count(), 1u);
        ASSERT_TRUE(store->remove(rows));  // removed already
        EXPECT_EQ(store->count(), 1u);
        EXPECT_EQ(store->oldest(10).size(), store->count());
    }
    auto reopened = AnalyticsEventStore::open(file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->count(), 1u);
    const auto left = reopened->oldest(10);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].payload, "{\"n\":3}");
}

}  // namespace
}  // namespace tolvane
