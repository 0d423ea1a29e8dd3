/*
 * Polls the service for one address until a password appears, the time runs out or the loop is
 * stopped. startPolling opens a new generation and calls step at once; step checks the timeout and
 * asks the question. The answer hops to the main queue, where answered either ends the loop or
 * arms a one-shot timer that calls step again. Every callback carries its generation and a weak
 * liveness token, so a late answer from a replaced loop or a destroyed poller changes nothing.
 */
#include "signin/password_check_poller.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/signin/signin_api.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/timer.h"

namespace tolvane {
namespace {

// The default question: any failed result becomes an empty answer, which the loop logs and retries
// rather than reading as "no password".
void askService(const std::string& email, std::function<void(std::optional<bool>)> done) {
    TQAPI::accountHasPassword(email, [done = std::move(done)](SignInResult<bool> result) {
        done(result.ok() ? std::optional<bool>(result.value()) : std::nullopt);
    });
}

}  // namespace

PasswordCheckPoller::PasswordCheckPoller(std::string email, Clock& clock, Question question)
    : email_(std::move(email)), clock_(clock), question_(question ? std::move(question) : Question(askService)) {}

PasswordCheckPoller::~PasswordCheckPoller() = default;

double PasswordCheckPoller::delayAfter(double elapsedSeconds) {
    // Example: 130 s elapsed gives floor(130 / 60) = 2 steps, so the wait is 2 * 5 + 5 = 15 s.
    // From 660 s on (11 steps, 60 s) the cap of 60 holds. A negative elapsed counts as 0, giving 5
    // s.
    const double steps = std::floor(std::max(0.0, elapsedSeconds) / incrementInterval);
    return std::min(maxDelay, steps * delayIncrement + baseDelay);
}

template <typename T>
void PasswordCheckPoller::write(T& field, T value) {
    // Equal values return before the observer runs, so a restart that finds a flag already clear
    // sends no notice for it.
    if (field == value) return;
    field = std::move(value);
    if (onChange_) onChange_();
}

void PasswordCheckPoller::startPolling() {
    requireMainThread("PasswordCheckPoller::startPolling");
    if (isPolling_) return;
    write(isPolling_, true);
    write(hasPassword_, false);
    write(didTimeout_, false);
    write(currentDelay_, baseDelay);
    ++generation_;
    // A stop issued before this start set cancelled_; it is cleared here, after the generation
    // moved on, so it cannot end the new loop.
    cancelled_ = false;
    loopStart_ = clock_.sinceBootNow();
    write(pollingTask_, std::optional<std::uint64_t>(generation_));
    step(generation_);
}

void PasswordCheckPoller::stopPolling() {
    requireMainThread("PasswordCheckPoller::stopPolling");
    cancelled_ = true;
    wait_.reset();  // a cancelled sleep never wakes the loop again
    write(pollingTask_, std::optional<std::uint64_t>());
    write(isPolling_, false);
}

void PasswordCheckPoller::step(std::uint64_t generation) {
    if (!isCurrent(generation)) return endLoop(generation);
    const double elapsed = std::chrono::duration<double>(clock_.sinceBootNow() - loopStart_).count();
    // The timeout is checked only before asking. The last question can go out just under 1800 s,
    // and its answer may still arrive and set hasPassword after that point.
    if (elapsed >= timeout) {
        write(didTimeout_, true);
        return endLoop(generation);
    }
    std::weak_ptr<Liveness> alive = alive_;
    question_(email_, [this, alive, generation, elapsed](std::optional<bool> answer) {
        mainQueue().async([this, alive, generation, elapsed, answer] {
            if (alive.expired()) return;  // the poller is gone
            answered(generation, elapsed, answer);
        });
    });
}

void PasswordCheckPoller::answered(std::uint64_t generation, double elapsed, std::optional<bool> answer) {
    // A loop that a newer start replaced has nothing left to say.
    if (generation != generation_) return;
    if (answer == true) {
        TNLogger::shared().debug(DefaultLogs::global, "Poller check found password has been set.");
        write(hasPassword_, true);
        return endLoop(generation);
    }
    // An empty answer means the question failed; it is only logged and the loop waits as it would
    // for "no password".
    if (!answer) {
        TNLogger::shared().error(DefaultLogs::global,
                                 "Error checking for account password, will retry until timeout.");
    }
    write(currentDelay_, delayAfter(elapsed));
    TNLogger::shared().debug(DefaultLogs::global, "Waiting for password, will re-check in {:.1f} seconds...",
                             currentDelay_);
    // stopPolling keeps the generation, so the check above still passes; a stop that came while
    // the question was out ends the loop here, before a timer is armed.
    if (cancelled_) return endLoop(generation);
    std::weak_ptr<Liveness> alive = alive_;
    wait_ = Timer::once(
        mainQueue(), std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(currentDelay_)),
        [this, alive, generation] {
            if (!alive.expired()) step(generation);
        },
        clock_);
}

void PasswordCheckPoller::endLoop(std::uint64_t generation) {
    // Only the loop of the current generation speaks for isPolling: a stopped
    // one ending late must not mark a newer loop stopped.
    if (generation != generation_) return;
    write(isPolling_, false);
}

}  // namespace tolvane
