#include "platform/main_queue.h"

#include <cstdio>
#include <cstdlib>

namespace tolvane {

MainQueue::MainQueue() : mainThread_(std::this_thread::get_id()) {}

MainQueue& mainQueue() {
    // Never destroyed: threads that are never joined (the picture workers'
    // pool, the memory return) may still post their answers while the
    // process exits, after the statics have gone.
    static auto* queue = new MainQueue;
    return *queue;
}

void MainQueue::async(Task task) {
    Poster poster;
    {
        std::lock_guard lock(mutex_);
        if (!poster_) {
            tasks_.push_back(std::move(task));
            // One turn serves every task posted before it drains.
            if (waker_ && !turnOwed_) {
                turnOwed_ = true;
                waker_();
            }
            arrived_.notify_all();
            return;
        }
        poster = poster_;
    }
    poster(std::move(task));
}

bool MainQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void MainQueue::adoptCurrentThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

void MainQueue::bindPoster(Poster poster) {
    std::deque<Task> waiting;
    {
        std::lock_guard lock(mutex_);
        poster_ = std::move(poster);
        waker_ = nullptr;
        turnOwed_ = false;
        if (poster_) waiting.swap(tasks_);
    }
    for (auto& task : waiting) poster_(std::move(task));
}

void MainQueue::bindWaker(Waker wake) {
    std::lock_guard lock(mutex_);
    poster_ = nullptr;
    waker_ = std::move(wake);
    turnOwed_ = false;
    if (waker_ && !tasks_.empty()) {
        turnOwed_ = true;
        waker_();
    }
}

bool MainQueue::runBatch(std::size_t maxTasks, std::chrono::nanoseconds budget) {
    requireMainThread("MainQueue::runBatch");
    const auto start = std::chrono::steady_clock::now();
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                // A task posted from here on arranges a turn of its own.
                turnOwed_ = false;
                return false;
            }
            if (ran > 0 && (ran >= maxTasks || std::chrono::steady_clock::now() - start >= budget)) return true;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t MainQueue::runPending() {
    requireMainThread("MainQueue::runPending");
    std::size_t count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) return count;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        ++count;
    }
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    requireMainThread("MainQueue::runUntil");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) {
            lock.unlock();
            return done();
        }
    }
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void requireMainThread(const char* where) {
    // Only our own code can break this (main-only state touched from another
    // thread would be a data race); no reply, file or person can cause it.
    if (!isMainThread()) {
        std::fprintf(stderr, "%s must run on the main thread\n", where);
        std::abort();
    }
}

}  // namespace tolvane
