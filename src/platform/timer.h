#pragma once
// A timer that runs its action on an executor (usually the main queue) after
// a delay, once or repeatedly, by the process clock. Destroying or
// invalidating the timer guarantees the action will not start afterwards.

#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/executor.h"

namespace tolvane {

class Timer {
public:
    // Starts at once: first fire after `delay`, then every `interval` when
    // `repeats` (an interval of zero with repeats fires once).
    Timer(Executor& target, std::chrono::nanoseconds delay, std::chrono::nanoseconds interval, bool repeats,
          Task action, Clock& clock = currentClock());
    static std::unique_ptr<Timer> once(Executor& target, std::chrono::nanoseconds delay, Task action,
                                       Clock& clock = currentClock());
    static std::unique_ptr<Timer> repeating(Executor& target, std::chrono::nanoseconds firstDelay,
                                            std::chrono::nanoseconds interval, Task action,
                                            Clock& clock = currentClock());
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const;

private:
    struct State;
    static void arm(const std::shared_ptr<State>& state, MonoTime deadline);
    std::shared_ptr<State> state_;
};

}  // namespace tolvane
