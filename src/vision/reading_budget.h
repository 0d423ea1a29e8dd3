#pragma once
// How long one text reading may go on. The engines compute on threads
// lowered to the background, which a busy machine keeps off the processor
// for long stretches: a limit on the wall clock would end the reading of a
// small picture that has hardly begun. So the limit counts the processor
// time the reading thread spends; a far longer wall-clock limit still ends a
// reading that never gets to finish, so no analysis waits on one for ever.

#include <chrono>
#include <functional>

namespace tolvane::vision {

struct ReadingLimits {
    std::chrono::nanoseconds processorTime = std::chrono::seconds(20);
    std::chrono::nanoseconds wallTime = std::chrono::minutes(10);
};

// The processor time the calling thread has spent, and the steady clock.
std::chrono::nanoseconds thisThreadProcessorTime();
std::chrono::nanoseconds steadyTime();

// Where a budget reads the time; the tests give their own.
struct ReadingClocks {
    std::function<std::chrono::nanoseconds()> processorTime = thisThreadProcessorTime;
    std::function<std::chrono::nanoseconds()> wallTime = steadyTime;
};

enum class ReadingVerdict { goOn, processorTimeSpent, wallTimeSpent };

// Starts when made, on the thread that reads; checked by that thread (the
// processor clock is the calling thread's).
class ReadingBudget {
public:
    ReadingBudget(const ReadingLimits& limits, const ReadingClocks& clocks);

    // Once spent it stays spent, with the limit that ran out first.
    ReadingVerdict check();
    ReadingVerdict verdict() const { return verdict_; }

private:
    const ReadingLimits limits_;
    const ReadingClocks clocks_;
    const std::chrono::nanoseconds processorStart_;
    const std::chrono::nanoseconds wallStart_;
    ReadingVerdict verdict_ = ReadingVerdict::goOn;
};

}  // namespace tolvane::vision
