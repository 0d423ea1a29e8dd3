/*
 * Tests WindowRefreshPolicy against a ManualClock: becoming main asks for a refresh only once 600
 * seconds have passed since start or since the last refresh, and moving only the wall time does
 * not force one.
 */
#include "presentation/window_refresh_policy.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(WindowRefreshPolicy, RefreshesOnlyAfterSixHundredSecondsAndRestartsTheCount) {
    ManualClock clock;
    WindowRefreshPolicy policy(clock);
    EXPECT_FALSE(policy.shouldRefreshOnBecomingMain()) << "becoming main at start-up refreshes nothing";
    clock.advanceSeconds(599);
    EXPECT_FALSE(policy.shouldRefreshOnBecomingMain());
    clock.advanceSeconds(1);
    EXPECT_TRUE(policy.shouldRefreshOnBecomingMain());
    // A true answer restarts the interval, so asking again at once gives false.
    EXPECT_FALSE(policy.shouldRefreshOnBecomingMain()) << "the count restarted";
    clock.advanceSeconds(599);
    EXPECT_FALSE(policy.shouldRefreshOnBecomingMain());
    clock.advanceSeconds(1);
    EXPECT_TRUE(policy.shouldRefreshOnBecomingMain());
}

TEST(WindowRefreshPolicy, AWallClockJumpDoesNotForceARefresh) {
    ManualClock clock;
    WindowRefreshPolicy policy(clock);
    // Only the wall time jumps here; the elapsed count does not change, so no refresh is due.
    clock.setWallTime(clock.now() + std::chrono::hours(24));
    EXPECT_FALSE(policy.shouldRefreshOnBecomingMain());
}

}  // namespace
}  // namespace tolvane
