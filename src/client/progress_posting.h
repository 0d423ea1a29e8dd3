#pragma once
// When a transfer's progress goes to its handler. libcurl reports with every
// buffer; a few dozen reports a second move any bar as smoothly, so figures
// closer together than the interval wait. A figure that waited is still
// owed: a later report posts it even when it brings nothing new (libcurl
// reports at least once a second while a transfer waits for its reply), so
// a reply that is slow to come never hides the last bytes that went.

#include <chrono>
#include <cstdint>

namespace tolvane::session_detail {

class ProgressPosting {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressPosting(std::chrono::milliseconds interval) : interval_(interval) {}

    // Takes libcurl's figure at `moment`; true when the latest figure is to
    // be posted now.
    bool take(std::int64_t figure, Clock::time_point moment) {
        latest_ = figure;
        if (!owes() || moment - lastPost_ < interval_) return false;
        lastPost_ = moment;
        return true;
    }
    // A figure not posted yet (the transfer's end flushes it).
    bool owes() const { return latest_ != posted_; }
    void posted() { posted_ = latest_; }
    std::int64_t latest() const { return latest_; }

private:
    std::chrono::milliseconds interval_;
    std::int64_t latest_ = 0;
    std::int64_t posted_ = 0;
    Clock::time_point lastPost_{};
};

}  // namespace tolvane::session_detail
