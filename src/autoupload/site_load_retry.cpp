/*
 * Keeps at most one timer that asks again for the site load after growing waits; siteMissing and
 * loadFailed both try to arm it, but it starts only once the site is wanted and a load has failed,
 * and stop clears all three.
 */
#include "autoupload/site_load_retry.h"

#include <algorithm>

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"

namespace tolvane {

SiteLoadRetry::SiteLoadRetry(std::function<void()> load) : load_(std::move(load)) {}

std::chrono::seconds SiteLoadRetry::waitAfter(int failures) {
    constexpr std::chrono::seconds first(30);
    constexpr std::chrono::seconds most(300);
    // Failures 1, 2, 3, 4 and 5 give 30, 60, 120, 240 and 300 s (480 capped); zero or fewer give
    // 30.
    const int doublings = std::clamp(failures - 1, 0, 4);
    return std::min(first * (1 << doublings), most);
}

void SiteLoadRetry::siteMissing() {
    wanted_ = true;
    arm();
}

void SiteLoadRetry::loadFailed() {
    ++failures_;
    arm();
}

void SiteLoadRetry::arm() {
    // Before the first failure the refresh under way may still load it.
    if (!wanted_ || failures_ == 0 || timer_) return;
    const auto wait = waitAfter(failures_);
    TNLogger::shared().info(LogSystem::autoBackup, "The account's folders could not be loaded; trying again in {} s.",
                            wait.count());
    std::weak_ptr<bool> alive = alive_;
    timer_ = Timer::once(mainQueue(), wait, [this, alive] {
        if (alive.expired()) return;
        // Moved out so that a load failing at once can arm a fresh timer, while this one lives
        // until the callback returns.
        auto fired = std::move(timer_);
        if (wanted_ && load_) load_();
    });
}

void SiteLoadRetry::stop() {
    wanted_ = false;
    failures_ = 0;
    timer_.reset();
}

}  // namespace tolvane
