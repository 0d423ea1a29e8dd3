/*
 * Supplies time from two Clock implementations. SystemClock reads the real clocks and fires alarms
 * on one background thread, taking them from a multimap ordered by deadline. ManualClock holds its
 * three times under a mutex and fires alarms only inside advance(). An atomic pointer selects the
 * process-wide clock, falling back to a never-destroyed SystemClock. Free functions convert
 * between WallTime and seconds counted from the reference date or from 1970; they either clamp to
 * WallTime's range or return nothing.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include <time.h>

namespace tolvane {

// thread_ is the last member, so the mutex, map and flags that run() uses exist before the thread
// starts.
SystemClock::SystemClock() : thread_([this] { run(); }) {}

BootTime SystemClock::sinceBootNow() const {
    timespec now{};
    // CLOCK_BOOTTIME exists on every Linux we run on; should it fail, the
    // monotonic time is the closest we have.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return std::chrono::duration_cast<BootTime>(std::chrono::steady_clock::now().time_since_epoch());
    }
    // The seconds and nanoseconds add up to one nanosecond count, which is the BootTime unit.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

SystemClock::~SystemClock() {
    {
        // The flag is set under the mutex, so run() cannot check it and then wait past this
        // notify.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // join() waits for an alarm that is firing at that moment to return.
    thread_.join();
}

Clock::AlarmId SystemClock::callAt(MonoTime deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so an id is never handed out twice.
    const AlarmId id = nextId_++;
    alarms_.emplace(deadline, std::make_pair(id, std::move(fire)));
    // Wakes the thread so it re-reads the earliest deadline, which matters when this alarm is now
    // the first one due.
    changed_.notify_all();
    return id;
}

void SystemClock::cancel(AlarmId id) {
    std::lock_guard lock(mutex_);
    // The map is keyed by deadline, so finding an id takes a linear search. An unknown, fired or
    // already cancelled id matches nothing.
    for (auto it = alarms_.begin(); it != alarms_.end(); ++it) {
        if (it->second.first == id) {
            alarms_.erase(it);
            return;
        }
    }
}

void SystemClock::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // After every wake-up the loop re-reads the map. The wake may have been spurious, the
        // alarm may have been cancelled, or an earlier one may have been added.
        if (alarms_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto next = alarms_.begin()->first;
        if (std::chrono::steady_clock::now() < next) {
            changed_.wait_until(lock, next);
            continue;
        }
        // The alarm is taken out before the mutex is released. fire() can then call callAt() or
        // cancel() without deadlock, and a cancel of this id during the call finds nothing.
        auto fire = std::move(alarms_.begin()->second.second);
        alarms_.erase(alarms_.begin());
        lock.unlock();
        fire();
        lock.lock();
    }
}

// The monotonic time and the boot time both start 24 hours past their epochs.
ManualClock::ManualClock(WallTime start) : wall_(start), mono_(std::chrono::hours(24)), boot_(std::chrono::hours(24)) {}

WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

MonoTime ManualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

BootTime ManualClock::sinceBootNow() const {
    std::lock_guard lock(mutex_);
    return boot_;
}

Clock::AlarmId ManualClock::callAt(MonoTime deadline, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    const AlarmId id = nextId_++;
    alarms_.emplace(deadline, std::make_pair(id, std::move(fire)));
    return id;
}

void ManualClock::cancel(AlarmId id) {
    std::lock_guard lock(mutex_);
    for (auto it = alarms_.begin(); it != alarms_.end(); ++it) {
        if (it->second.first == id) {
            alarms_.erase(it);
            return;
        }
    }
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::unique_lock lock(mutex_);
    // For example, with mono_ at T and an alarm at T+10s, advance(60s) shows T+10s while the alarm
    // fires and T+60s afterwards.
    const MonoTime target = mono_ + by;
    // Alarms that fire may add new ones (a repeating timer); keep going until
    // nothing is due before the target.
    while (!alarms_.empty() && alarms_.begin()->first <= target) {
        const auto due = alarms_.begin()->first;
        auto fire = std::move(alarms_.begin()->second.second);
        alarms_.erase(alarms_.begin());
        // An alarm whose deadline was already past does not move time backwards; it fires at the
        // current time.
        if (due > mono_) {
            wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(due - mono_);
            boot_ += due - mono_;
            mono_ = due;
        }
        lock.unlock();
        fire();
        lock.lock();
    }
    // This runs after the loop, so the remaining step to the target moves all three times
    // together.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - mono_);
    boot_ += target - mono_;
    mono_ = target;
}

void ManualClock::suspend(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    // mono_ is left untouched, so no alarm becomes due.
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
    boot_ += duration;
}

void ManualClock::setWallTime(WallTime time) {
    std::lock_guard lock(mutex_);
    wall_ = time;
}

std::size_t ManualClock::pendingAlarms() const {
    std::lock_guard lock(mutex_);
    return alarms_.size();
}

namespace {
std::atomic<Clock*> installedClock{nullptr};
}

Clock& systemClock() {
    // Never destroyed: worker threads may still read the time while the
    // process exits, after static destructors have begun.
    static SystemClock* const system = new SystemClock;
    return *system;
}

Clock& currentClock() {
    // The installed clock is read atomically. The caller keeps it alive while it stays installed.
    if (Clock* clock = installedClock.load()) return *clock;
    return systemClock();
}

void setCurrentClock(Clock* clock) { installedClock.store(clock); }

namespace {
// 2001-01-01T00:00:00Z in seconds since the Unix epoch.
constexpr double kReferenceDateUnixSeconds = 978307200.0;
}

double secondsSinceReferenceDate(WallTime time) {
    // For example, a time 978307260 seconds after 1970 gives 60.
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

namespace {
// The widest span either side of 1970 that WallTime holds, less a margin for
// the rounding of the conversion from double.
double representableUnixSeconds() {
    // The maximum of the nanosecond duration, as seconds: about 9.2e9.
    static const double limit = std::chrono::duration<double>(WallTime::duration::max()).count() * 0.999;
    return limit;
}
}  // namespace

std::optional<WallTime> checkedFromUnixSeconds(double seconds) {
    const double limit = representableUnixSeconds();
    // NaN and infinities fail the isfinite check. Both bounds are exclusive.
    if (!std::isfinite(seconds) || seconds <= -limit || seconds >= limit) return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)));
}

std::optional<WallTime> checkedFromSecondsSinceReferenceDate(double seconds) {
    // The offset is added before the range check, so the check applies to the resulting Unix time.
    return checkedFromUnixSeconds(seconds + kReferenceDateUnixSeconds);
}

WallTime fromSecondsSinceReferenceDate(double seconds) {
    if (std::isnan(seconds)) seconds = 0;
    const double limit = representableUnixSeconds();
    // After NaN is replaced by 0, infinities and out-of-range values land on the nearer edge. For
    // example, +inf becomes +limit.
    const double unixSeconds = std::clamp(seconds + kReferenceDateUnixSeconds, -limit, limit);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(unixSeconds)));
}

}  // namespace tolvane
