#pragma once
// The process-wide lock that lets one node-path creation run at a time, so
// two creations never make the same folders side by side.
//
// Waiting for it blocks no thread: a waiter asks for a ticket, which is
// granted first come, first served, or expires when its time limit (on the
// process clock) passes first. Either outcome is announced through the
// waiter's callback, on the lock's own executor, never inside request() or
// release(). A node-creation operation therefore waits for the lock before
// it is ready, and never holds one of the scheduler's slots while waiting.
//
// A granted ticket holds the lock until it is released or destroyed; a
// waiting ticket that is released or destroyed is withdrawn.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tolvane {

class NodeCreationLock {
    struct State;

public:
    enum class TicketState { waiting, granted, expired, released };

    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        TicketState state() const;
        // Gives the lock back (granted) or stops waiting (waiting); nothing
        // for a ticket that expired or was released already.
        void release();

    private:
        friend class NodeCreationLock;
        friend struct NodeCreationLock::State;
        Ticket() = default;
        std::shared_ptr<State> lock_;
    };

    NodeCreationLock();
    ~NodeCreationLock();
    NodeCreationLock(const NodeCreationLock&) = delete;
    NodeCreationLock& operator=(const NodeCreationLock&) = delete;

    // The one lock of the process; never destroyed.
    static NodeCreationLock& shared();

    // A ticket, granted at once when the lock is free. `settled` runs once,
    // on the lock's executor, when the ticket is granted or expires (also
    // for a ticket granted at once).
    std::shared_ptr<Ticket> request(std::chrono::nanoseconds limit, std::function<void()> settled);

    bool isHeld() const;
    std::size_t waitingCount() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tolvane
