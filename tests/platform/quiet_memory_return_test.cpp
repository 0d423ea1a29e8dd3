// Freed memory goes back once a burst is over: after the quiet time that
// follows the last of its steps, once, on the executor it was given.

#include "platform/quiet_memory_return.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/main_queue.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class QuietMemoryReturnTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
    }
    // Moves the clock on and runs what it posted.
    void after(std::chrono::nanoseconds time) {
        clock.advance(time);
        mainQueue().runPending();
    }

    ManualClock clock;
    int returns = 0;
    std::unique_ptr<QuietMemoryReturn> memory =
        std::make_unique<QuietMemoryReturn>(mainQueue(), 2s, [this] { ++returns; }, clock);
};

TEST_F(QuietMemoryReturnTest, EachBurstEndPushesTheReturnBackAndItComesOnceAfterTheLast) {
    memory->burstEnded();  // the refresh's replies freed
    after(1500ms);
    memory->burstEnded();  // the source list's tree read again
    after(1s);
    EXPECT_EQ(returns, 0) << "2 s after the first step the second's memory was still being freed";
    memory->burstEnded();  // a third step, 1 s after the second
    after(1999ms);
    EXPECT_EQ(returns, 0);
    after(1ms);
    EXPECT_EQ(returns, 1);
    after(1h);
    EXPECT_EQ(returns, 1) << "one return per quiet time";
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(QuietMemoryReturnTest, TheReturnRunsOnItsExecutorNotOnTheClock) {
    memory->burstEnded();
    clock.advance(2s);
    EXPECT_EQ(returns, 0) << "a trim walks every arena: not on the clock's thread";
    mainQueue().runPending();
    EXPECT_EQ(returns, 1);
}

TEST_F(QuietMemoryReturnTest, ABurstAfterAReturnGetsAReturnOfItsOwn) {
    memory->burstEnded();
    after(2s);
    memory->burstEnded();
    after(2s);
    EXPECT_EQ(returns, 2);
}

TEST_F(QuietMemoryReturnTest, NothingRunsOnceTheReturnIsGone) {
    memory->burstEnded();
    clock.advance(2s);  // posted, not yet run
    memory->burstEnded();
    memory.reset();
    EXPECT_EQ(clock.pendingAlarms(), 0u) << "the armed alarm is cancelled";
    after(1h);
    EXPECT_EQ(returns, 0);
}

// Photos analysed one after another, each ending a second after the last:
// never two seconds of quiet, yet their threads' freed memory goes back
// every five seconds, and the last return comes the quiet time after the end.
TEST_F(QuietMemoryReturnTest, BurstsThatNeverPauseStillGetAReturnEachLongestWait) {
    memory = std::make_unique<QuietMemoryReturn>(mainQueue(), 2s, [this] { ++returns; }, clock, 5s);
    std::vector<int> returnsAt;
    for (int second = 1; second <= 30; ++second) {
        memory->burstEnded();
        const int before = returns;
        after(1s);
        if (returns > before) returnsAt.push_back(second);
    }
    EXPECT_EQ(returnsAt, (std::vector<int>{5, 10, 15, 20, 25, 30}))
        << "each return comes five seconds after the first burst end it covers";
    after(1s);
    EXPECT_EQ(returns, 6) << "the last burst end, at 30 s, was covered by the return at 30 s";
    memory->burstEnded();
    after(1999ms);
    EXPECT_EQ(returns, 6);
    after(1ms);
    EXPECT_EQ(returns, 7) << "a lone burst end still waits only the quiet time";
    after(1h);
    EXPECT_EQ(returns, 7);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(QuietMemoryReturnTest, WithoutALongestWaitBurstsThatNeverPauseWaitForTheQuiet) {
    for (int second = 1; second <= 30; ++second) {
        memory->burstEnded();
        after(1s);
    }
    EXPECT_EQ(returns, 0);
    after(1s);
    EXPECT_EQ(returns, 1);
}

TEST_F(QuietMemoryReturnTest, TheProcessWideCallReachesTheInstalledReturn) {
    setQuietMemoryReturnForTesting(memory.get());
    returnFreedMemoryOnceQuiet();
    setQuietMemoryReturnForTesting(nullptr);
    after(2s);
    EXPECT_EQ(returns, 1);

    after(2s);  // not within the quiet time of the last return
    setQuietMemoryReturnForTesting(memory.get());
    returnFreedMemoryOnceQuiet();
    returnFreedMemoryOnceDrained();
    setQuietMemoryReturnForTesting(nullptr);
    mainQueue().runPending();
    EXPECT_EQ(returns, 2) << "the drained call did not reach the installed return";
}

// A drain's analyses end one after another for minutes; once the last has
// ended, what they freed goes back then, once, not after a quiet time the
// end-of-drain memory reading may come before.
TEST_F(QuietMemoryReturnTest, WorkThatDrainsGivesBackAtOnceAndOnlyOnce) {
    memory = std::make_unique<QuietMemoryReturn>(mainQueue(), 2s, [this] { ++returns; }, clock, 10s);
    for (int i = 0; i < 5; ++i) {
        memory->burstEnded();
        after(500ms);
    }
    EXPECT_EQ(returns, 0);
    memory->workDrained();
    EXPECT_EQ(returns, 0) << "never on the caller's thread";
    mainQueue().runPending();
    EXPECT_EQ(returns, 1) << "the drained work's memory waited for the quiet time";
    memory->workDrained();
    after(1h);
    EXPECT_EQ(returns, 1) << "the armed alarm or a second drained call gave back again";
    EXPECT_EQ(clock.pendingAlarms(), 0u);

    // A new burst after the drain is owed a return of its own.
    after(5s);
    memory->burstEnded();
    memory->workDrained();
    mainQueue().runPending();
    EXPECT_EQ(returns, 2);
}

TEST_F(QuietMemoryReturnTest, ADrainWithNothingOwedOrRightAfterAReturnWaitsForTheAlarm) {
    memory->workDrained();
    after(1h);
    EXPECT_EQ(returns, 0) << "nothing was freed since the start";

    // Work that drains after every photo is not trimmed after every photo.
    memory->burstEnded();
    memory->workDrained();
    mainQueue().runPending();
    EXPECT_EQ(returns, 1);
    after(500ms);
    memory->burstEnded();
    memory->workDrained();
    mainQueue().runPending();
    EXPECT_EQ(returns, 1) << "given back again within the quiet time of the last return";
    after(1999ms);
    EXPECT_EQ(returns, 1);
    after(1ms);
    EXPECT_EQ(returns, 2) << "the burst's return came on its alarm";
}

}  // namespace
}  // namespace tolvane
