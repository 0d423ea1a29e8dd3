#include "vision/reading_budget.h"

#include <ctime>

namespace tolvane::vision {

std::chrono::nanoseconds thisThreadProcessorTime() {
    timespec spent{};
    // Never fails for the calling thread on Linux; were it to, the time
    // would stand still and only the wall-clock limit would end a reading.
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent) != 0) return {};
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

std::chrono::nanoseconds steadyTime() { return std::chrono::steady_clock::now().time_since_epoch(); }

ReadingBudget::ReadingBudget(const ReadingLimits& limits, const ReadingClocks& clocks)
    : limits_(limits), clocks_(clocks), processorStart_(clocks_.processorTime()), wallStart_(clocks_.wallTime()) {}

ReadingVerdict ReadingBudget::check() {
    if (verdict_ != ReadingVerdict::goOn) return verdict_;
    if (clocks_.processorTime() - processorStart_ >= limits_.processorTime) {
        verdict_ = ReadingVerdict::processorTimeSpent;
    } else if (clocks_.wallTime() - wallStart_ >= limits_.wallTime) {
        verdict_ = ReadingVerdict::wallTimeSpent;
    }
    return verdict_;
}

}  // namespace tolvane::vision
