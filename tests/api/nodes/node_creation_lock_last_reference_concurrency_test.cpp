// The lock's state (and its executor) lives as long as a ticket holds it.
// A ticket whose last holder is the lock's own callback, after the lock
// itself went, ends the state on the state's own executor: it must not try
// to join that thread (a creation operation dropped there at a test's end
// did, and the process stopped with "Resource deadlock avoided").
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "api/nodes/node_creation_lock.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(NodeCreationLockLastReference, ATicketMayOutliveItsLockOnTheLocksOwnExecutor) {
    auto lock = std::make_unique<NodeCreationLock>();
    auto ticketSlot = std::make_shared<std::shared_ptr<NodeCreationLock::Ticket>>();
    std::promise<void> lockGone;
    auto gone = lockGone.get_future().share();
    std::promise<bool> settled;
    auto done = settled.get_future();
    // Granted at once; the callback runs on the lock's executor.
    *ticketSlot = lock->request(60s, [ticketSlot, gone, &settled] {
        gone.wait();
        const bool wasGranted = *ticketSlot && (*ticketSlot)->state() == NodeCreationLock::TicketState::granted;
        ticketSlot->reset();  // the state's last reference, on its own executor
        settled.set_value(wasGranted);
    });
    lock.reset();
    lockGone.set_value();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace tolvane
