/*
 * Timer keeps its settings in a State shared with the clock's alarm callbacks and the executor
 * tasks it posts, which hold it only weakly, so once the Timer is gone they find nothing and
 * return. Each alarm first re-arms the next one, then posts the action to the executor. The
 * `valid` flag, read under the state's mutex at each stage, is what `invalidate()` clears to stop
 * all further runs.
 */
#include "platform/timer.h"

#include <mutex>

namespace tolvane {

struct Timer::State {
    Executor& target;
    Clock& clock;
    std::chrono::nanoseconds interval;
    bool repeats;
    Task action;
    std::mutex mutex;
    bool valid = true;
    // Each `arm` call replaces this id, so `invalidate()` cancels only the most recently set
    // alarm.
    Clock::AlarmId alarm = 0;

    State(Executor& t, Clock& c, std::chrono::nanoseconds i, bool r, Task a)
        : target(t), clock(c), interval(i), repeats(r), action(std::move(a)) {}
};

Timer::Timer(Executor& target, std::chrono::nanoseconds delay, std::chrono::nanoseconds interval, bool repeats,
             Task action, Clock& clock)
    : state_(std::make_shared<State>(target, clock, interval, repeats && interval.count() > 0, std::move(action))) {
    arm(state_, clock.monotonicNow() + delay);
}

std::unique_ptr<Timer> Timer::once(Executor& target, std::chrono::nanoseconds delay, Task action, Clock& clock) {
    return std::make_unique<Timer>(target, delay, std::chrono::nanoseconds(0), false, std::move(action), clock);
}

std::unique_ptr<Timer> Timer::repeating(Executor& target, std::chrono::nanoseconds firstDelay,
                                        std::chrono::nanoseconds interval, Task action, Clock& clock) {
    return std::make_unique<Timer>(target, firstDelay, interval, true, std::move(action), clock);
}

Timer::~Timer() { invalidate(); }

void Timer::arm(const std::shared_ptr<State>& state, MonoTime deadline) {
    std::weak_ptr<State> weak = state;
    std::lock_guard lock(state->mutex);
    if (!state->valid) return;
    state->alarm = state->clock.callAt(deadline, [weak, deadline] {
        auto strong = weak.lock();
        if (!strong) return;
        {
            std::lock_guard lock(strong->mutex);
            if (!strong->valid) return;
        }
        // The next deadline counts from the previous deadline, not from when the action ran, so
        // runs do not drift. With a delay of 1 s and an interval of 2 s, the action fires at 1, 3,
        // 5 s.
        if (strong->repeats) arm(strong, deadline + strong->interval);
        strong->target.async([weak] {
            auto alive = weak.lock();
            if (!alive) return;
            {
                std::lock_guard lock(alive->mutex);
                if (!alive->valid) return;
                // A one-shot timer is marked invalid before its action runs, so `isValid()` reads
                // false from that point on.
                if (!alive->repeats) alive->valid = false;
            }
            alive->action();
        });
    });
}

void Timer::invalidate() {
    std::lock_guard lock(state_->mutex);
    if (!state_->valid) return;
    state_->valid = false;
    state_->clock.cancel(state_->alarm);
}

bool Timer::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

}  // namespace tolvane
