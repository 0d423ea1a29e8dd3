#pragma once
// Executors stand in for dispatch queues: a serial executor runs one task at a
// time in submission order on a thread of its own; a concurrent executor runs
// tasks on a fixed pool of threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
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

// A fixed pool of threads taking tasks from one queue in submission order.
class ThreadPoolExecutor : public Executor {
public:
    ~ThreadPoolExecutor() override;  // runs what is queued, then joins
    ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
    ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

    void async(Task task) override;
    bool isCurrent() const override;
    const std::string& label() const { return label_; }

protected:
    ThreadPoolExecutor(std::string label, std::size_t width);  // at least one thread

private:
    void run();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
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
