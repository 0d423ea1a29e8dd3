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

ThreadPoolExecutor::ThreadPoolExecutor(std::string label, std::size_t width)
    : label_(std::move(label)), queue_(std::make_shared<Queue>()) {
    width = std::max<std::size_t>(width, 1);
    threads_.reserve(width);
    for (std::size_t i = 0; i < width; ++i) threads_.emplace_back([queue = queue_] { run(queue); });
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    const auto self = std::this_thread::get_id();
    for (auto& thread : threads_) {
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
    {
        std::lock_guard lock(queue_->mutex);
        queue_->tasks.push_back(std::move(task));
    }
    queue_->wake.notify_one();
}

bool ThreadPoolExecutor::isCurrent() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

std::optional<Task> ThreadPoolExecutor::Queue::take(bool wait) {
    std::unique_lock lock(mutex);
    if (wait) this->wake.wait(lock, [this] { return stopping || !tasks.empty(); });
    if (tasks.empty()) return std::nullopt;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    return task;
}

void ThreadPoolExecutor::run(const std::shared_ptr<Queue>& queue) {
    while (auto task = queue->take(true)) (*task)();
}

}  // namespace tolvane
