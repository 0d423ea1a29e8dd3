#pragma once
// The account's site (its folders and galleries) is read by the account's
// refresh; until it is stored, no watched file can go. When it is missing
// and a refresh could not load it (the service away), the refresh is asked
// for again after growing waits by the process clock (30 s, then twice the
// wait before, at most 5 minutes) until the site is stored, and meanwhile
// the files are said to wait for the service. Nothing is tried before a
// refresh failed: the window's own refresh at the start or after a sign-in
// is not doubled.
//
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/timer.h"

namespace tolvane {

class SiteLoadRetry {
public:
    // Asks for the account's refresh; its end comes back as `siteFound`
    // (through the refresh's notification) or `loadFailed`.
    explicit SiteLoadRetry(std::function<void()> load);

    // The site is not stored although the files need it: after a failed
    // load it is tried again.
    void siteMissing();
    // A refresh ended without loading the site: tried again after the next
    // wait, once the site is wanted.
    void loadFailed();
    // The site is stored, or nobody is signed in any more: no more tries,
    // and the waits start over from the first.
    void stop();

    // The site is wanted and the last load failed: the files wait for the service.
    bool serviceAway() const { return wanted_ && failures_ > 0; }
    bool hasTimer() const { return timer_ != nullptr; }
    // The wait before the try after `failures` failed loads (1 and up).
    static std::chrono::seconds waitAfter(int failures);

private:
    std::function<void()> load_;
    void arm();

    bool wanted_ = false;
    int failures_ = 0;
    std::unique_ptr<Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvane
