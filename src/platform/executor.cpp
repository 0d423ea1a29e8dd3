#include "platform/executor.h"

#include <algorithm>
#include <climits>
#include <future>
#include <optional>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvane {

void Executor::sync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

namespace {
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

// Sleeps in the kernel while `word` still holds `seen`. Not the atomic's own
// wait: the library's spins first, yielding the processor again and again
// before it sleeps, and a pool's thread goes to sleep at nearly every
// hand-off, thousands of times a second in a drain. A wake, a changed value
// (the call returns at once) or a signal ends it; the caller looks again
// under its mutex in every case.
void sleepWhileUnchanged(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

// Wakes up to `count` threads asleep on `word`; never waits for them.
void wakeSleepers(std::atomic<std::uint32_t>& word, int count) {
    syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The queue the calling thread serves, so isCurrent() needs neither a lock
// nor the list of threads (which grows while others ask).
thread_local const void* servedQueue = nullptr;
}  // namespace

ThreadPoolExecutor::ThreadPoolExecutor(std::string label, std::size_t width)
    : label_(std::move(label)), width_(std::max<std::size_t>(width, 1)), queue_(std::make_shared<Queue>()) {}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        threads.swap(threads_);
        queue_->news.fetch_add(1, std::memory_order_seq_cst);
    }
    wakeSleepers(queue_->news, INT_MAX);
    const auto self = std::this_thread::get_id();
    for (auto& thread : threads) {
        if (thread.get_id() != self) {
            thread.join();
            continue;
        }
        // Destroyed from a task of its own: what is queued runs now, as a
        // join would have let it, while the owner's other members still
        // exist. The thread goes on with its queue (shared) once the task
        // it is in returns, finds it stopping and empty, and ends.
        while (auto task = queue_->take(false)) (*task)();
        thread.detach();
    }
}

void ThreadPoolExecutor::async(Task task) {
    bool someoneWaits = false;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->tasks.push_back(std::move(task));
        // Queued tasks beyond the threads waiting for them need a thread;
        // one started now takes a task as soon as it runs. After the
        // destructor began, the draining thread takes what is queued.
        if (!queue_->stopping && queue_->tasks.size() > queue_->waiting && threads_.size() < width_) {
            threads_.emplace_back([queue = queue_] { run(queue); });
        }
        someoneWaits = queue_->waiting > 0;
        // A thread that counted itself waiting read the value before this
        // bump; should it reach the kernel after it, the kernel finds the
        // value changed and returns at once.
        queue_->news.fetch_add(1, std::memory_order_relaxed);
    }
    // One wake-up, which never waits for any thread (the futex's wake).
    if (someoneWaits) wakeSleepers(queue_->news, 1);
}

bool ThreadPoolExecutor::isCurrent() const { return servedQueue == queue_.get(); }

std::size_t ThreadPoolExecutor::startedThreads() const {
    std::lock_guard lock(queue_->mutex);
    return threads_.size();
}

std::optional<Task> ThreadPoolExecutor::Queue::take(bool wait) {
    std::unique_lock lock(mutex);
    while (wait && !stopping && tasks.empty()) {
        // Read under the mutex: a task queued after it was read changes it,
        // so the wait below cannot miss that task.
        const std::uint32_t seen = news.load(std::memory_order_relaxed);
        ++waiting;
        lock.unlock();
        sleepWhileUnchanged(news, seen);
        lock.lock();
        --waiting;
    }
    if (tasks.empty()) return std::nullopt;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    return task;
}

void ThreadPoolExecutor::run(const std::shared_ptr<Queue>& queue) {
    servedQueue = queue.get();
    while (auto task = queue->take(true)) (*task)();
}

}  // namespace tolvane
