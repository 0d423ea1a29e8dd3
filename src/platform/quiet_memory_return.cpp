#include "platform/quiet_memory_return.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/allocator_tuning.h"

namespace tolvane {

struct QuietMemoryReturn::State {
    State(Executor& runOn, std::chrono::nanoseconds quiet, std::function<void()> giveBack, Clock& clock,
          std::optional<std::chrono::nanoseconds> longestWait)
        : runOn(runOn), quiet(quiet), longestWait(longestWait), giveBack(std::move(giveBack)), clock(clock) {}

    Executor& runOn;
    const std::chrono::nanoseconds quiet;
    const std::optional<std::chrono::nanoseconds> longestWait;
    const std::function<void()> giveBack;
    Clock& clock;

    std::mutex mutex;
    MonoTime due{};                         // the last burst's end plus the quiet time, at most the longest wait
    std::optional<MonoTime> waitingSince;   // the first burst end since the last return; none: nothing owed
    std::optional<MonoTime> lastReturn;     // when the last return was handed to `runOn`
    std::optional<Clock::AlarmId> alarm;    // armed for `due` or earlier
    bool ended = false;                     // the owner is gone

    // Armed once per quiet time: a burst ending while the alarm is out only
    // moves `due`, and the alarm arms again for it when it fires early.
    static void arm(const std::shared_ptr<State>& state, MonoTime at) {
        std::weak_ptr<State> weak = state;
        state->alarm = state->clock.callAt(at, [weak] {
            if (auto alive = weak.lock()) alive->fired(alive);
        });
    }

    void fired(const std::shared_ptr<State>& self) {
        {
            std::lock_guard lock(mutex);
            alarm.reset();
            if (ended) return;
            if (!waitingSince) return;  // given back when the work drained
            const auto now = clock.monotonicNow();
            if (now < due) {
                arm(self, due);
                return;
            }
            waitingSince.reset();  // burst ends from now on wait for a return of their own
            lastReturn = now;
        }
        giveBackOn(self);
    }

    static void giveBackOn(const std::shared_ptr<State>& self) {
        std::weak_ptr<State> weak = self;
        self->runOn.async([weak] {
            auto alive = weak.lock();
            if (!alive) return;
            {
                std::lock_guard lock(alive->mutex);
                if (alive->ended) return;
            }
            alive->giveBack();
        });
    }
};

QuietMemoryReturn::QuietMemoryReturn(Executor& runOn, std::chrono::nanoseconds quiet,
                                     std::function<void()> giveBack, Clock& clock,
                                     std::optional<std::chrono::nanoseconds> longestWait)
    : state_(std::make_shared<State>(runOn, quiet, std::move(giveBack), clock, longestWait)) {}

QuietMemoryReturn::~QuietMemoryReturn() {
    std::optional<Clock::AlarmId> alarm;
    {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        alarm = state_->alarm;
        state_->alarm.reset();
    }
    if (alarm) state_->clock.cancel(*alarm);
}

void QuietMemoryReturn::burstEnded() {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return;
    const auto now = state_->clock.monotonicNow();
    if (!state_->waitingSince) state_->waitingSince = now;
    // Never earlier than an armed alarm's time: `due` only moves on within
    // one wait, since `now` does and the bound stays.
    state_->due = now + state_->quiet;
    if (state_->longestWait) state_->due = std::min(state_->due, *state_->waitingSince + *state_->longestWait);
    if (!state_->alarm) State::arm(state_, state_->due);
}

void QuietMemoryReturn::workDrained() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->ended || !state_->waitingSince) return;
        const auto now = state_->clock.monotonicNow();
        if (state_->lastReturn && now < *state_->lastReturn + state_->quiet) return;
        state_->waitingSince.reset();
        state_->lastReturn = now;
    }
    State::giveBackOn(state_);
}

namespace {

constexpr std::chrono::seconds kProcessQuietTime{2};
// Photos analysed in the background one after another for minutes leave no
// quiet time, while the arenas keep what the drain's threads freed (tens of
// megabytes). Not more often: a trim walks every arena, about 50 ms on a
// loaded machine, each arena locked while it is walked.
constexpr std::chrono::seconds kProcessLongestWait{10};

std::atomic<QuietMemoryReturn*> testInstance{nullptr};

QuietMemoryReturn& processInstance() {
    // Never destroyed: a burst may end on a thread still running while the
    // process exits.
    static auto* executor = new SerialExecutor("memory return");
    static auto* instance =
        new QuietMemoryReturn(*executor, kProcessQuietTime, &returnFreedMemoryToTheSystem, systemClock(),
                              kProcessLongestWait);
    return *instance;
}

}  // namespace

void returnFreedMemoryOnceQuiet() {
    if (auto* instance = testInstance.load()) {
        instance->burstEnded();
        return;
    }
    processInstance().burstEnded();
}

void returnFreedMemoryOnceDrained() {
    if (auto* instance = testInstance.load()) {
        instance->workDrained();
        return;
    }
    processInstance().workDrained();
}

void setQuietMemoryReturnForTesting(QuietMemoryReturn* instance) { testInstance.store(instance); }

}  // namespace tolvane
