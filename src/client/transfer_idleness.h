#pragma once
// Whether a transfer that sends a body has gone too long without moving.
// Moving is the host acknowledging more of what was sent, or more of the
// reply arriving: never the bytes written into the connection. On a slow
// link the connection's buffers take the rest of a photo at once and the
// link needs minutes to carry it; counted by the bytes written, the transfer
// would look idle all that while and be given up with most of its body at
// the service.

#include <chrono>
#include <cstdint>

namespace tolvane::session_detail {

class TransferIdleness {
public:
    using Clock = std::chrono::steady_clock;

    TransferIdleness(std::chrono::milliseconds limit, Clock::time_point start) : limit_(limit), lastMove_(start) {}

    // Takes the transfer's figures at `moment`: what the host acknowledged
    // (where the system does not say, what was written) and what of the
    // reply arrived. Any change is a move. True once nothing moved for
    // longer than the limit.
    bool idleAt(std::uint64_t carried, std::uint64_t received, Clock::time_point moment) {
        if (carried != carried_ || received != received_) {
            carried_ = carried;
            received_ = received;
            lastMove_ = moment;
            return false;
        }
        return moment - lastMove_ > limit_;
    }
    // Counts `moment` as a move: the request is about to go on a connection
    // that is ready, or the transfer goes on after a pause.
    void moved(Clock::time_point moment) { lastMove_ = moment; }

    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::chrono::milliseconds limit_;
    Clock::time_point lastMove_;
    std::uint64_t carried_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace tolvane::session_detail
