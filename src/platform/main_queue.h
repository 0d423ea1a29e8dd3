#pragma once
// The main queue: the one thread that runs the user interface, the upload
// managers, the schedule and everything the application marks main-only.
//
// The application binds it to Qt's event loop with bindPoster(). Until then
// (and in tests) tasks wait in a queue of their own and run when the owner of
// the main thread calls runPending() or runUntil().

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/executor.h"

namespace tolvane {

class MainQueue final : public Executor {
public:
    using Poster = std::function<void(Task)>;

    void async(Task task) override;
    bool isCurrent() const override;

    // Declares the calling thread the main thread (the first user of
    // mainQueue() is, until this is called).
    void adoptCurrentThread();

    // Hands every later task to `poster` (for example Qt's queued invocation);
    // tasks already waiting are handed over at once. An empty poster returns
    // to the manual mode.
    void bindPoster(Poster poster);

    // Manual mode: runs waiting tasks, including ones they post, until none
    // is left. Returns how many ran. Must be called on the main thread.
    std::size_t runPending();

    // Manual mode: runs tasks as they arrive until `done` answers true or the
    // timeout passes (real time: it bounds a wait for other threads, such as a
    // network reply, never a timer). Returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::size_t pendingCount() const;

private:
    friend MainQueue& mainQueue();
    MainQueue();

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Task> tasks_;
    Poster poster_;
    std::thread::id mainThread_;
};

MainQueue& mainQueue();
inline bool isMainThread() { return mainQueue().isCurrent(); }

// Stops the process when called off the main thread: entry points that own
// main-thread state call it first.
void requireMainThread(const char* where);

}  // namespace tolvane
