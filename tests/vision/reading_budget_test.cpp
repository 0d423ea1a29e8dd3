#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "vision/reading_budget.h"

namespace tolvane::vision {

void PrintTo(ReadingVerdict verdict, std::ostream* out) {
    constexpr const char* names[] = {"goOn", "processorTimeSpent", "wallTimeSpent"};
    *out << names[static_cast<int>(verdict)];
}

namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Clocks the test moves by hand.
struct HandClocks {
    nanoseconds processor{};
    nanoseconds wall{};
    ReadingClocks clocks() {
        return {[this] { return processor; }, [this] { return wall; }};
    }
};

// The thread's clocks stand wherever its earlier work left them: a budget
// counts from its start. Time off the processor counts only against the
// wall-clock limit.
TEST(ReadingBudget, EndsWhenTheFirstLimitIsSpent) {
    const ReadingLimits limits{seconds(20), minutes(10)};
    struct Case {
        const char* name;
        nanoseconds processorBefore, processorUsed;
        nanoseconds wallBefore, wallPassed;
        ReadingVerdict expected;
    };
    const Case cases[] = {
        {"just started", seconds(0), seconds(0), seconds(0), seconds(0), ReadingVerdict::goOn},
        {"little work, long off the processor", seconds(0), seconds(1), seconds(0), minutes(5), ReadingVerdict::goOn},
        {"work just under the limit", seconds(0), seconds(20) - nanoseconds(1), seconds(0), seconds(21),
         ReadingVerdict::goOn},
        {"work at the limit", seconds(0), seconds(20), seconds(0), seconds(20), ReadingVerdict::processorTimeSpent},
        {"earlier work of the thread not counted", minutes(30), seconds(2), seconds(0), seconds(3), ReadingVerdict::goOn},
        {"earlier work, then the limit", minutes(30), seconds(25), seconds(0), seconds(26),
         ReadingVerdict::processorTimeSpent},
        {"wall-clock limit", seconds(0), seconds(1), seconds(0), minutes(10), ReadingVerdict::wallTimeSpent},
        {"wall clock long running before", seconds(0), seconds(1), minutes(50), minutes(9), ReadingVerdict::goOn},
        {"both spent: the work is named", seconds(0), seconds(21), seconds(0), minutes(11),
         ReadingVerdict::processorTimeSpent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandClocks hand{c.processorBefore, c.wallBefore};
        ReadingBudget budget(limits, hand.clocks());
        EXPECT_EQ(budget.check(), ReadingVerdict::goOn);
        hand.processor += c.processorUsed;
        hand.wall += c.wallPassed;
        EXPECT_EQ(budget.check(), c.expected);
        EXPECT_EQ(budget.verdict(), c.expected);
    }
}

TEST(ReadingBudget, StaysSpentWithTheLimitThatRanOutFirst) {
    HandClocks hand;
    ReadingBudget budget({milliseconds(10), seconds(1)}, hand.clocks());
    hand.wall = seconds(2);
    EXPECT_EQ(budget.check(), ReadingVerdict::wallTimeSpent);
    hand.processor = seconds(1);
    EXPECT_EQ(budget.check(), ReadingVerdict::wallTimeSpent);
    EXPECT_EQ(budget.verdict(), ReadingVerdict::wallTimeSpent);
}

// Spins until the calling thread has spent `work` more processor time, or
// gives up after far more turns than that takes, so a clock that stands
// still fails the test rather than hanging it.
nanoseconds spin(nanoseconds work) {
    const nanoseconds start = thisThreadProcessorTime();
    for (long turn = 0; turn < 10'000'000; ++turn) {
        if (thisThreadProcessorTime() - start >= work) break;
    }
    return thisThreadProcessorTime() - start;
}

// The default processor clock is the calling thread's: the work of another
// thread, done while this one waits for it, does not move it.
TEST(ReadingBudget, ProcessorClockCountsOnlyTheCallingThreadsWork) {
    nanoseconds othersWork{};
    const nanoseconds mineBefore = thisThreadProcessorTime();
    std::thread other([&] { othersWork = spin(milliseconds(50)); });
    other.join();
    const nanoseconds mine = thisThreadProcessorTime() - mineBefore;
    EXPECT_GE(othersWork, milliseconds(50));
    EXPECT_LT(mine, milliseconds(25));
}

}  // namespace
}  // namespace tolvane::vision
