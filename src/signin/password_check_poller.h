#pragma once
// Watches, for one e-mail address, whether the account has got a password
// yet: asks the service again and again with a growing wait (5 s during the
// first minute, 5 s more per minute elapsed, at most 60 s) and gives up once
// 1800 s have passed.
//
// Main thread only. Elapsed time is the injectable clock's time since boot,
// which counts suspend: the give-up after 1800 s means 30 real minutes even
// when the laptop slept meanwhile. The waits run on its monotonic time. A
// change of the wall clock neither ends nor stretches the loop, and tests
// move time by hand. Each start opens a new
// loop generation: a loop that was stopped never writes the state of one
// started after it, not even when its answer arrives late.
//
// Destroying the poller ends its loop: a late answer finds nobody and is
// dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace tolvane {

class Timer;

class PasswordCheckPoller {
public:
    // Asks whether the account of `email` has a password; the completion
    // gets true / false, or nothing when the question failed. It may run on
    // any thread; the poller hops to the main queue.
    using Question = std::function<void(const std::string& email, std::function<void(std::optional<bool>)>)>;

    static constexpr double baseDelay = 5;
    static constexpr double delayIncrement = 5;
    static constexpr double incrementInterval = 60;
    static constexpr double maxDelay = 60;
    static constexpr double timeout = 1800;

    // Asks the service (TQAPI::accountHasPassword) by default.
    explicit PasswordCheckPoller(std::string email, Clock& clock = currentClock(), Question question = {});
    virtual ~PasswordCheckPoller();
    PasswordCheckPoller(const PasswordCheckPoller&) = delete;
    PasswordCheckPoller& operator=(const PasswordCheckPoller&) = delete;

    const std::string& email() const { return email_; }
    bool isPolling() const { return isPolling_; }
    bool hasPassword() const { return hasPassword_; }
    bool didTimeout() const { return didTimeout_; }
    double currentDelay() const { return currentDelay_; }
    // The generation of the running or last started loop; nothing before the
    // first start and after stopPolling.
    std::optional<std::uint64_t> pollingTask() const { return pollingTask_; }

    // Called after any observed value changed (never for a write of an equal
    // value). One observer: the screen that shows the poller.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Does nothing while polling. Otherwise clears both flags, sets the wait
    // back to 5 s and starts a new loop, whose first question goes out at once.
    virtual void startPolling();
    // Ends the running loop: no further question is asked.
    virtual void stopPolling();

    // The wait after a question asked `elapsed` seconds into the loop.
    static double delayAfter(double elapsedSeconds);

private:
    struct Liveness {};

    void step(std::uint64_t generation);
    void answered(std::uint64_t generation, double elapsed, std::optional<bool> answer);
    void endLoop(std::uint64_t generation);
    bool isCurrent(std::uint64_t generation) const { return generation == generation_ && !cancelled_; }
    template <typename T>
    void write(T& field, T value);

    std::string email_;
    Clock& clock_;
    Question question_;
    std::function<void()> onChange_;

    bool isPolling_ = false;
    bool hasPassword_ = false;
    bool didTimeout_ = false;
    double currentDelay_ = baseDelay;
    std::optional<std::uint64_t> pollingTask_;

    std::uint64_t generation_ = 0;
    bool cancelled_ = false;  // the current generation was stopped
    BootTime loopStart_{};
    std::unique_ptr<Timer> wait_;
    std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

}  // namespace tolvane
