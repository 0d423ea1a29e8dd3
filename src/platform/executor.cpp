#include "platform/executor.h"

#include <algorithm>
#include <future>
#include <optional>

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
    queue_->news.notify_all();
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
        // Sequentially consistent: the library's notify looks at its own
        // count of sleepers after this bump, and a sleeper counts itself
        // before it reads the value; either side must see the other's.
        queue_->news.fetch_add(1, std::memory_order_seq_cst);
    }
    // One wake-up, which never waits for any thread (the futex's wake).
    if (someoneWaits) queue_->news.notify_one();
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
        news.wait(seen, std::memory_order_relaxed);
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
