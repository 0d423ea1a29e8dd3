#pragma once
// Time comes from a Clock that the process installs, so tests can move time
// forward by hand: a 60-second timer or a 600-second cache then expires at
// once and deterministically, without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvane {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;
// Time since the machine started, counting the time it slept (suspend):
// "30 minutes from now" that a closed laptop lid must not stretch.
using BootTime = std::chrono::nanoseconds;

class Clock {
public:
    using AlarmId = std::uint64_t;

    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual MonoTime monotonicNow() const = 0;
    // Counts suspend too (CLOCK_BOOTTIME), unlike monotonicNow, which stops
    // while the machine sleeps. For elapsed times the user reads in minutes.
    virtual BootTime sinceBootNow() const = 0;
    // Calls `fire` once the monotonic time reaches `deadline`, on a thread of
    // the clock's choosing; fire must be quick (post elsewhere to do work).
    virtual AlarmId callAt(MonoTime deadline, std::function<void()> fire) = 0;
    // A cancelled alarm never fires; cancelling a fired one does nothing.
    virtual void cancel(AlarmId id) = 0;
};

// Real time; alarms fire on one background thread of the clock.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    WallTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
    BootTime sinceBootNow() const override;
    AlarmId callAt(MonoTime deadline, std::function<void()> fire) override;
    void cancel(AlarmId id) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<MonoTime, std::pair<AlarmId, std::function<void()>>> alarms_;
    AlarmId nextId_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

// Time that moves only when a test says so; alarms fire inside advance(), on
// the caller's thread, in deadline order, with the clock showing each
// alarm's deadline while it fires.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    WallTime now() const override;
    MonoTime monotonicNow() const override;
    BootTime sinceBootNow() const override;
    AlarmId callAt(MonoTime deadline, std::function<void()> fire) override;
    void cancel(AlarmId id) override;

    // Moves every time on together (the machine awake).
    void advance(std::chrono::nanoseconds by);
    void advanceSeconds(double seconds) {
        advance(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds)));
    }
    // Sets the wall time without moving the monotonic time (as a user
    // changing the system clock would).
    void setWallTime(WallTime time);
    // The machine slept for `duration`: wall and boot time move on, the
    // monotonic time (and with it every alarm) stands still.
    void suspend(std::chrono::nanoseconds duration);
    std::size_t pendingAlarms() const;

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    MonoTime mono_;
    BootTime boot_;
    std::multimap<MonoTime, std::pair<AlarmId, std::function<void()>>> alarms_;
    AlarmId nextId_ = 1;
};

// The process-wide clock: the system clock unless a test installs another.
Clock& currentClock();
// Installs `clock` (not owned; nullptr restores the system clock).
void setCurrentClock(Clock* clock);
// The system clock whatever clock is installed: for an alarm of something
// that outlives the clocks tests install (a timer keeps its clock).
Clock& systemClock();

// Seconds since 1 January 2001 00:00:00 UTC, the reference date that stored
// records of the service and of this application count from.
double secondsSinceReferenceDate(WallTime time);
// The moment `seconds` after the reference date. A value beyond what WallTime
// holds (nanoseconds: about the years 1678 to 2262) is clamped to its edge,
// NaN gives the reference date; use the checked form for outside values.
WallTime fromSecondsSinceReferenceDate(double seconds);
// Nothing when `seconds` is not finite or WallTime cannot hold the moment.
std::optional<WallTime> checkedFromSecondsSinceReferenceDate(double seconds);
// The same for seconds since 1970-01-01 00:00:00 UTC.
std::optional<WallTime> checkedFromUnixSeconds(double seconds);

}  // namespace tolvane
