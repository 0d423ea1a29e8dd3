#pragma once
// Executors stand in for dispatch queues: a serial executor runs one task at a
// time in submission order on a thread of its own; a concurrent executor runs
// tasks on a pool of threads. Threads start with the work that needs them,
// not with the executor: start-up makes dozens of executors that a session
// may never use, and each idle thread costs its stack and a wake-up.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

using Task = std::function<void()>;

class Executor {
public:
    virtual ~Executor() = default;
    // Queues the task and returns at once.
    virtual void async(Task task) = 0;
    // True when the calling thread is one of this executor's threads.
    virtual bool isCurrent() const = 0;
    // Runs the task on the executor and waits for it. Called from one of the
    // executor's own threads it runs the task inline instead of deadlocking.
    void sync(const Task& task);
};

// A pool of at most `width` threads taking tasks from one queue in submission
// order. A thread is started when a task is queued and no started thread is
// waiting for one; started threads stay until the executor goes.
class ThreadPoolExecutor : public Executor {
public:
    // Runs what is queued, then joins the threads. It may run on one of the
    // executor's own threads (a task dropped the last reference to the
    // executor's owner): that thread cannot join itself, so it runs what is
    // queued right here, before the owner's other members go, and ends
    // after the task it is in returns.
    ~ThreadPoolExecutor() override;
    ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
    ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

    void async(Task task) override;
    bool isCurrent() const override;
    const std::string& label() const { return label_; }
    // How many threads have been started so far.
    std::size_t startedThreads() const;

protected:
    ThreadPoolExecutor(std::string label, std::size_t width);  // at least one thread

private:
    // Shared with the threads, so one that outlives the executor (it ran
    // the destructor) still finds its queue.
    struct Queue {
        std::mutex mutex;
        // Bumped under the mutex whenever a waiting thread should look
        // again (a task queued, the executor stopping); waiting threads
        // sleep on it in the kernel (futex), never spinning. Not a condition variable:
        // glibc's can make the thread that signals wait until a thread
        // woken earlier has been scheduled, and the main thread queues
        // work here, on a loaded machine tens of milliseconds at a time.
        std::atomic<std::uint32_t> news{0};
        std::deque<Task> tasks;
        bool stopping = false;
        std::size_t waiting = 0;  // threads blocked in take(true)
        // The next task, waiting for one unless `wait` is false; none once
        // stopping and drained (or when nothing is queued and `wait` is false).
        std::optional<Task> take(bool wait);
    };
    static void run(const std::shared_ptr<Queue>& queue);

    std::string label_;
    std::size_t width_;
    std::shared_ptr<Queue> queue_;
    std::vector<std::thread> threads_;  // under queue_->mutex
};

// A thread of its own that runs tasks one after another: a pool of one.
class SerialExecutor final : public ThreadPoolExecutor {
public:
    explicit SerialExecutor(std::string label) : ThreadPoolExecutor(std::move(label), 1) {}
};

// Runs up to `width` tasks at once.
class ConcurrentExecutor final : public ThreadPoolExecutor {
public:
    ConcurrentExecutor(std::string label, std::size_t width) : ThreadPoolExecutor(std::move(label), width) {}
};

}  // namespace tolvane
