/*
 * Implements a first-come lock that hands out tickets. request() grants at once when the lock is
 * free and nobody queues; otherwise it queues a waiter with an alarm on the current clock.
 * Releasing the holder grants the oldest waiter, and the alarm expires a waiter that is still
 * queued. Each grant or expiry posts the ticket's callback to a serial executor rather than
 * calling it under the mutex. The lock and every ticket share State through a shared pointer,
 * while alarms hold it only weakly.
 */
#include "api/nodes/node_creation_lock.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/executor.h"

namespace tolvane {

struct NodeCreationLock::State : std::enable_shared_from_this<State> {
    struct Waiter {
        Ticket* ticket;
        std::function<void()> settled;
        Clock::AlarmId alarm;
        Clock* clock;
    };

    mutable std::mutex mutex;
    // Tickets are named by address, and a null holder means the lock is free.
    const Ticket* holder = nullptr;
    std::deque<Waiter> waiters;
    // Ticket states live here, under the mutex, so a ticket reads its state
    // without a lock of its own.
    std::map<const Ticket*, TicketState> states;
    std::shared_ptr<SerialExecutor> executor = std::make_shared<SerialExecutor>("com.tolvane.nodeCreationLock");

    void announce(std::function<void()> settled) {
        if (settled) executor->async(std::move(settled));
    }

    // Under the mutex: hands the lock to the first waiter, if any.
    void grantNext() {
        // The front of the deque is the oldest request. Its alarm is cancelled before the grant,
        // so a later expire() no longer finds it among the waiters.
        while (!holder && !waiters.empty()) {
            Waiter next = std::move(waiters.front());
            waiters.pop_front();
            next.clock->cancel(next.alarm);
            holder = next.ticket;
            states[next.ticket] = TicketState::granted;
            announce(std::move(next.settled));
        }
    }

    void expire(const Ticket* ticket) {
        std::lock_guard guard(mutex);
        const auto found = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.ticket == ticket; });
        if (found == waiters.end()) return;  // granted or withdrawn meanwhile
        auto settled = std::move(found->settled);
        waiters.erase(found);
        // Only a queued ticket expires; the holder is untouched. CreateNodeOperation reads this
        // state as timeoutWaitingForLock.
        states[ticket] = TicketState::expired;
        announce(std::move(settled));
    }

    void release(const Ticket* ticket, bool forget) {
        std::optional<std::pair<Clock*, Clock::AlarmId>> alarm;
        {
            std::lock_guard guard(mutex);
            const auto state = states.find(ticket);
            // Only waiting or granted become released, so a ticket that expired keeps reading
            // expired.
            if (state != states.end() && (state->second == TicketState::waiting || state->second == TicketState::granted)) {
                state->second = TicketState::released;
            }
            // Releasing the holder passes the lock on. Releasing a waiter only removes it from the
            // queue, and any other ticket changes at most its state entry.
            if (holder == ticket) {
                holder = nullptr;
                grantNext();
            } else {
                const auto found =
                    std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.ticket == ticket; });
                if (found != waiters.end()) {
                    alarm.emplace(found->clock, found->alarm);
                    waiters.erase(found);
                }
            }
            // Only the destructor forgets. After that, the ticket's state reads as released,
            // because it has no entry.
            if (forget) states.erase(ticket);
        }
        // Outside the mutex: a manual clock may be firing this very alarm.
        if (alarm) alarm->first->cancel(alarm->second);
    }
};

NodeCreationLock::Ticket::~Ticket() {
    // Dropping a holder or a waiter releases it, so a lost ticket never blocks the queue.
    if (lock_) lock_->release(this, true);
}

NodeCreationLock::TicketState NodeCreationLock::Ticket::state() const {
    std::lock_guard guard(lock_->mutex);
    const auto found = lock_->states.find(this);
    return found == lock_->states.end() ? TicketState::released : found->second;
}

void NodeCreationLock::Ticket::release() { lock_->release(this, false); }

NodeCreationLock::NodeCreationLock() : state_(std::make_shared<State>()) {}
NodeCreationLock::~NodeCreationLock() = default;

NodeCreationLock& NodeCreationLock::shared() {
    static NodeCreationLock* lock = new NodeCreationLock();  // outlives every operation
    return *lock;
}

std::shared_ptr<NodeCreationLock::Ticket> NodeCreationLock::request(std::chrono::nanoseconds limit,
                                                                   std::function<void()> settled) {
    std::shared_ptr<Ticket> ticket(new Ticket());
    ticket->lock_ = state_;
    Clock& clock = currentClock();
    std::lock_guard guard(state_->mutex);
    // The lock counts as free only with no holder and an empty queue, so a new request never
    // overtakes earlier waiters.
    if (!state_->holder && state_->waiters.empty()) {
        state_->holder = ticket.get();
        state_->states[ticket.get()] = TicketState::granted;
        // Even an immediate grant announces through the executor; the caller already reads the
        // ticket as granted.
        state_->announce(std::move(settled));
        return ticket;
    }
    state_->states[ticket.get()] = TicketState::waiting;
    std::weak_ptr<State> weakState = state_;
    const Ticket* raw = ticket.get();
    // The alarm names the ticket by address only; expire() looks it up among
    // the waiters, so a ticket gone meanwhile is simply not found.
    const auto alarm = clock.callAt(clock.monotonicNow() + limit, [weakState, raw] {
        if (auto state = weakState.lock()) state->expire(raw);
    });
    state_->waiters.push_back(State::Waiter{ticket.get(), std::move(settled), alarm, &clock});
    return ticket;
}

bool NodeCreationLock::isHeld() const {
    std::lock_guard guard(state_->mutex);
    return state_->holder != nullptr;
}

std::size_t NodeCreationLock::waitingCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->waiters.size();
}

}  // namespace tolvane
