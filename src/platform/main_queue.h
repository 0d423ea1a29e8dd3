#pragma once
// The main queue: the one thread that runs the user interface, the upload
// managers, the schedule and everything the application marks main-only.
//
// The application binds it to Qt's event loop with bindWaker(): tasks wait
// here and the event loop drains them in batches, one posted event per
// burst rather than one per task. Until then (and in tests) tasks wait the
// same way and run when the owner of the main thread calls runPending() or
// runUntil().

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
    using Waker = std::function<void()>;

    void async(Task task) override;
    bool isCurrent() const override;

    // Declares the calling thread the main thread (the first user of
    // mainQueue() is, until this is called).
    void adoptCurrentThread();

    // Hands every later task to `poster` (for example Qt's queued invocation);
    // tasks already waiting are handed over at once. An empty poster returns
    // to the manual mode.
    void bindPoster(Poster poster);

    // Batched mode: tasks stay in this queue, and `wake` is called once when
    // they need a turn and none is owed yet (at once when tasks are already
    // waiting). It is called under the queue's lock, from the posting thread:
    // it must only post (for example one event to the main thread) and never
    // call back into the queue. The turn it arranges calls runBatch(). An
    // empty waker returns to the manual mode; so does bindPoster().
    void bindWaker(Waker wake);

    // Batched mode, on the main thread: runs waiting tasks in the order
    // posted, including ones posted meanwhile, until none is left, `maxTasks`
    // ran or `budget` has passed (at least one runs). Returns true when tasks
    // are left: the turn is still owed, and the caller arranges the next one
    // (behind the event loop's own work, so input and paints get theirs).
    bool runBatch(std::size_t maxTasks, std::chrono::nanoseconds budget);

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
    Waker waker_;
    // A turn is arranged (or running and will look again before it ends).
    bool turnOwed_ = false;
    std::thread::id mainThread_;
};

MainQueue& mainQueue();
inline bool isMainThread() { return mainQueue().isCurrent(); }

// Stops the process when called off the main thread: entry points that own
// main-thread state call it first.
void requireMainThread(const char* where);

}  // namespace tolvane
