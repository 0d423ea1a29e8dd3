// The store's write lock as a thread that must not wait for it uses it:
// tried while another thread holds it, the try fails at once and the
// waiter is told when the holder lets it go, not before (a holder that
// takes it again inside its turn, as its saves do, counts once).

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "store/stack/store_write_lock.h"

namespace tolvane {
namespace {

TEST(StoreWriteLockTest, ATryWhileAnotherThreadHoldsItFailsAndIsToldOnceTheOuterHoldEnds) {
    StoreWriteLock lock;
    std::promise<void> held;
    std::promise<void> saveNow;
    std::promise<void> saved;
    std::promise<void> letGo;
    std::atomic<bool> letGoOuter{false};
    std::thread holder([&, save = saveNow.get_future(), go = letGo.get_future()] {
        std::unique_lock outer(lock);
        held.set_value();
        save.wait();
        {
            std::lock_guard inner(lock);  // a save inside the turn
        }
        saved.set_value();
        go.wait();
        letGoOuter = true;
    });
    held.get_future().wait();

    std::promise<bool> told;
    bool toldAtLetGo = false;
    EXPECT_FALSE(lock.tryLock([&] {
        toldAtLetGo = letGoOuter.load();
        told.set_value(true);
    }));
    auto toldFuture = told.get_future();
    saveNow.set_value();
    saved.get_future().wait();
    // The save's unlock did not tell the waiter: the turn still holds it.
    EXPECT_EQ(toldFuture.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    letGo.set_value();
    holder.join();
    ASSERT_TRUE(toldFuture.get());
    EXPECT_TRUE(toldAtLetGo);

    // Free now: taken at once, and the waiter list is empty.
    int calls = 0;
    ASSERT_TRUE(lock.tryLock([&] { ++calls; }));
    {
        std::lock_guard again(lock);  // the same thread takes it again
    }
    lock.unlock();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tolvane
