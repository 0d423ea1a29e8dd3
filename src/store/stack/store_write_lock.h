#pragma once
// The lock every write of the store holds, the store's own background step
// too while it starts the log again (a commit that waits for the disk:
// wal_durability.h). A thread that must not wait for the disk (the main
// thread, while uploads drain) tries it instead, and is told when it is
// free again. Recursive: the thread holding it for a whole turn still
// saves through the store, which takes it again.
#include <functional>
#include <mutex>
#include <vector>

namespace tolvane {

class StoreWriteLock {
public:
    void lock();
    void unlock();
    bool try_lock();
    // Takes the lock when no other thread holds it. Otherwise false, and
    // `whenFree` runs once the holder lets it go, on the holder's thread
    // (so it should only post): at most once, maybe when another thread has
    // already taken it again.
    bool tryLock(std::function<void()> whenFree);

private:
    void runWaiters();

    std::recursive_mutex mutex_;
    int depth_ = 0;  // read and written only by the holder
    std::mutex waitersMutex_;
    std::vector<std::function<void()>> waiters_;
};

}  // namespace tolvane
