#pragma once
// When the main window becoming main refreshes the account in the
// background: at least 600 seconds after the last refresh, counted from the
// moment the window's controller was made, so start-up does not refresh
// twice. Monotonic time, so a clock change neither blocks nor forces it.

#include <chrono>

#include "platform/clock.h"

namespace tolvane {

class WindowRefreshPolicy {
public:
    static constexpr std::chrono::seconds interval{600};

    explicit WindowRefreshPolicy(Clock& clock = currentClock()) : clock_(clock), lastReload_(clock.monotonicNow()) {}

    // True (and the clock restarts) when a refresh is due now.
    bool shouldRefreshOnBecomingMain() {
        const auto now = clock_.monotonicNow();
        if (now - lastReload_ < interval) return false;
        lastReload_ = now;
        return true;
    }

private:
    Clock& clock_;
    MonoTime lastReload_;
};

}  // namespace tolvane
