/*
 * Tests Timer against a ManualClock, whose time moves only through advance; SetUp makes the test
 * thread the main queue. When an alarm comes due, the clock only posts the timer's action, and
 * runPending executes it. invalidate or destroying the timer stops the action even after it has
 * been posted. The last tests check ManualClock's wall time against the reference date, and that
 * SystemClock fires alarms on its own thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/timer.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        // Runs anything earlier tests left queued, so each test starts from an empty queue.
        mainQueue().runPending();
    }
    ManualClock clock;
};

TEST_F(TimerTest, OneShotTimerFiresOnTheMainQueueOnlyAfterItsDelay) {
    int fired = 0;
    auto timer = Timer::once(mainQueue(), 5s, [&] { ++fired; }, clock);
    // One millisecond short of the 5 s delay, so nothing may fire yet.
    clock.advance(4999ms);
    mainQueue().runPending();
    EXPECT_EQ(fired, 0);
    clock.advance(1ms);
    EXPECT_EQ(fired, 0) << "the action runs on the main queue, not inside the clock";
    mainQueue().runPending();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    clock.advance(1h);
    mainQueue().runPending();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, RepeatingTimerFiresOncePerIntervalWhenTimeJumps) {
    std::vector<double> firedAt;
    const auto start = clock.monotonicNow();
    // The first firing comes after 1 s, then one every 60 s.
    auto timer = Timer::repeating(mainQueue(), 1s, 60s, [&] {
        firedAt.push_back(std::chrono::duration<double>(clock.monotonicNow() - start).count());
    }, clock);
    // A single jump passes four due times, 1, 61, 121 and 181 s, and each yields its own firing
    // rather than being merged into one.
    clock.advance(181s);
    mainQueue().runPending();
    // Fires at 1, 61, 121 and 181 s; the actions run after the jump, so they
    // all see the clock at 181 s.
    EXPECT_EQ(firedAt.size(), 4u);
    // A repeating timer stays valid after firing, unlike the one-shot timer above.
    EXPECT_TRUE(timer->isValid());
}

TEST_F(TimerTest, InvalidatedTimerDoesNotRunEvenWhenAlreadyPosted) {
    int fired = 0;
    auto timer = Timer::once(mainQueue(), 1s, [&] { ++fired; }, clock);
    clock.advance(1s);  // posted to the main queue, not yet run
    timer->invalidate();
    mainQueue().runPending();
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerTest, DestroyedTimerCancelsItsAlarm) {
    int fired = 0;
    {
        auto timer = Timer::once(mainQueue(), 1s, [&] { ++fired; }, clock);
    }
    // Leaving the scope must remove the alarm from the clock itself, not merely stop the action.
    EXPECT_EQ(clock.pendingAlarms(), 0u);
    clock.advance(2s);
    mainQueue().runPending();
    EXPECT_EQ(fired, 0);
}

TEST(ManualClock, WallTimeMovesWithAdvanceAndReferenceDateRoundTrips) {
    ManualClock clock(fromSecondsSinceReferenceDate(1000.0));
    clock.advanceSeconds(2.5);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(clock.now()), 1002.5);
    // 2001-01-01T00:00:00Z is the reference date.
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(WallTime(std::chrono::seconds(978307200))), 0.0);
}

TEST(SystemClock, AlarmFiresOnItsThread) {
    SystemClock clock;
    std::promise<void> fired;
    // The alarm runs on the clock's own thread, not on the main queue, so the test waits on a
    // future.
    clock.callAt(clock.monotonicNow() + 10ms, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tolvane
