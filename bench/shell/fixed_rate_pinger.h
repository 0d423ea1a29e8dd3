#pragma once
// Pings a window from another X client on a fixed schedule, as a person's
// input arrives: a _NET_WM_PING every period whether or not the last was
// answered, so a stall of the window's main thread delays every ping sent
// during it. A ping's delay is its answer's arrival minus its sending; one
// not answered within the miss limit is a miss.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace tolvane::bench {

class FixedRatePinger {
public:
    using Clock = std::chrono::steady_clock;

    struct Ping {
        Clock::time_point due;                      // on the schedule
        Clock::time_point sent;                     // when it went out
        std::optional<Clock::time_point> answered;  // when its answer came
    };

    // Connects to `display` and finds the largest viewable window of the
    // process `pid` (_NET_WM_PID).
    FixedRatePinger(const std::string& display, pid_t pid, std::chrono::milliseconds period);
    ~FixedRatePinger();
    FixedRatePinger(const FixedRatePinger&) = delete;
    FixedRatePinger& operator=(const FixedRatePinger&) = delete;

    bool found() const;
    void start();
    void stop();
    // Every ping sent so far, in order.
    std::vector<Ping> pings() const;
    // Whether it ran at a real-time priority (once started).
    bool realtime() const { return realtime_; }

private:
    void run();
    void send(std::uint32_t serial);
    void takeAnswers();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0, window_ = 0, protocols_ = 0, ping_ = 0;
    std::chrono::milliseconds period_;
    std::atomic<bool> running_{false};
    std::atomic<bool> realtime_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Ping> pings_;
};

struct PingFigures {
    std::size_t pings = 0;    // judged: sent within the span
    std::size_t misses = 0;   // never answered, or later than the limit
    double p50 = 0, p99 = 0, worst = 0;  // milliseconds, of the answered
    double over16Share = 0;
    double worstSendLag = 0;  // milliseconds the pinger itself was late
    // The longest stalls: the worst delay of each, with when its ping was
    // sent (seconds after `from`), longest first, at most three and each
    // a second from the others.
    struct Stall {
        double milliseconds = 0, at = 0;
    };
    std::vector<Stall> longest;
};

// The figures of the pings sent from `from` to `to`: a ping unanswered, or
// answered later than `missLimit`, is a miss (and counts as the limit in
// the worst).
PingFigures judge(const std::vector<FixedRatePinger::Ping>& pings, FixedRatePinger::Clock::time_point from,
                  FixedRatePinger::Clock::time_point to, std::chrono::milliseconds missLimit);

}  // namespace tolvane::bench
