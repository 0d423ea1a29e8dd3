#include "store/stack/store_write_lock.h"

namespace tolvane {

void StoreWriteLock::lock() {
    mutex_.lock();
    ++depth_;
}

bool StoreWriteLock::try_lock() {
    if (!mutex_.try_lock()) return false;
    ++depth_;
    return true;
}

void StoreWriteLock::unlock() {
    const bool last = --depth_ == 0;
    mutex_.unlock();
    if (last) runWaiters();
}

bool StoreWriteLock::tryLock(std::function<void()> whenFree) {
    if (try_lock()) return true;
    {
        std::lock_guard lock(waitersMutex_);
        waiters_.push_back(std::move(whenFree));
    }
    // The holder may have let it go between the try and the registration,
    // without seeing the waiter: whoever holds it now will, or this does.
    if (try_lock()) unlock();
    return false;
}

void StoreWriteLock::runWaiters() {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(waitersMutex_);
        waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter();
}

}  // namespace tolvane
