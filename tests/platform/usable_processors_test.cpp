// The processors a pool may size itself by are the affinity's, as taskset
// or a container's cpuset leave them, not the machine's.
#include "platform/usable_processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "support/restricted_processors.h"

namespace tolvane {
namespace {

TEST(UsableProcessorsTest, AreThisProcesssAffinity) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(usableProcessorCount(), static_cast<unsigned>(CPU_COUNT(&set)));
}

TEST(UsableProcessorsTest, AProcessStartedOnFewProcessorsCountsOnlyThose) {
    for (const int processors : {1, 2}) {
        const auto counted = test::exitCodeOnProcessors(processors, [] { return static_cast<int>(usableProcessorCount()); });
        if (!counted) GTEST_SKIP() << "this machine lets the test use fewer than " << processors << " processors";
        EXPECT_EQ(*counted, processors);
    }
}

}  // namespace
}  // namespace tolvane
