#pragma once
// The machinery behind TNSDKSessionManager: the task table, the libcurl
// multi loop on a network thread of its own, and the delegate executor where
// handlers run. Internal to the service client.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "client/session_manager.h"
#include "client/connection_sockets.h"
#include "platform/executor.h"

namespace tolvane::session_detail {

struct Transfer;
struct ProgressMailbox;

class Engine : public std::enable_shared_from_this<Engine> {
public:
    Engine(URLSessionConfiguration configuration, SessionHandlerThread handlers);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::uint64_t nextIdentifier() { return nextIdentifier_++; }

    // The task table: lookups share the lock, changes take it alone.
    void registerTask(const std::shared_ptr<TNSessionTask>& task);
    std::shared_ptr<TNSessionTask> lookup(std::uint64_t identifier) const;
    void unregisterTask(std::uint64_t identifier);
    std::vector<std::shared_ptr<TNSessionTask>> tasks() const;
    // Tasks registered whose transfer has not ended (any thread); a task
    // waiting for its handler no longer counts.
    std::size_t unfinishedTaskCount() const;

    // Called by tasks from any thread; the work happens on the network thread.
    void start(std::shared_ptr<TNSessionTask> task);
    void cancel(std::shared_ptr<TNSessionTask> task);
    void setPaused(std::shared_ptr<TNSessionTask> task, bool paused);

    // Cancels what is outstanding and stops the network thread; unless
    // called from a handler, also waits until the handlers queued so far have
    // run. The manager calls it from its destructor, so that a reference to
    // the engine held for a moment by another thread (a task's resume or
    // cancel) cannot delay those handlers past the owner's end. Called by a
    // handler on the network thread, it cannot wait for that thread: the
    // cancellations and their handlers run there once the handler returns,
    // and the thread keeps the engine until its loop has ended.
    void shutdown();

    Executor& delegateExecutor() { return *delegate_; }
    std::vector<SessionResponse> previousResponses() const;

    // Called from the delegate executor when a redirect handler answers.
    void continueRedirect(std::uint64_t identifier, std::optional<URLRequest> request);

    // Progress and body callbacks of libcurl (network thread).
    void reportProgress(Transfer& transfer, std::int64_t now, std::int64_t total);
    void flushProgress(Transfer& transfer);  // hands on figures the rate limit held back
    void postProgress(Transfer& transfer);
    // Hands the latest figures to the task's progress handler, if it still has one.
    static void deliverProgress(TNSessionTask& task, ProgressMailbox& progress);

    // The sockets of this engine's connections (network thread only).
    ConnectionSockets& connectionSockets() { return sockets_; }

    bool isNetworkThread() const { return std::this_thread::get_id() == networkThreadID_.load(); }
    // Queues a command for the network thread; false once it has stopped.
    bool submit(std::function<void()> command);

private:
    void stopNetwork();
    // Starts the network thread unless it was; commandMutex_ held.
    void startNetworkThreadLocked();
    void run();
    // Lets each transfer's withheld body end go once its host acknowledged
    // every byte before it; when the next look is due while one still waits.
    std::optional<std::chrono::microseconds> releaseWithheldEnds();
    // Sleeps until the network or a command wakes the loop, or the next look
    // at a withheld body end is due.
    void pollFor(std::optional<std::chrono::microseconds> nextLook);
    void startTransfer(const std::shared_ptr<TNSessionTask>& task, const URLRequest& request, int redirectCount);
    void onTransferDone(CURL* easy, CURLcode result);
    void finish(std::unique_ptr<Transfer> transfer, std::optional<ClientError> error);
    // Marks the task completed and keeps its outcome for deliverCompleted().
    void complete(const std::shared_ptr<TNSessionTask>& task, SessionResponse response);
    void deliverCompleted();
    // On the delegate executor: runs the task's handler once and forgets it.
    void deliver(const std::weak_ptr<Engine>& weak, const std::shared_ptr<TNSessionTask>& task,
                 SessionResponse& response);
    void cancelAll();
    std::unique_ptr<Transfer> takeTransfer(std::uint64_t identifier);
    CURL* takeEasyHandle();
    void recycleEasyHandle(Transfer& transfer);

    const URLSessionConfiguration configuration_;
    std::atomic<std::uint64_t> nextIdentifier_{1};

    mutable std::shared_mutex tableMutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<TNSessionTask>> table_;

    mutable std::mutex previousMutex_;
    std::deque<SessionResponse> previousResponses_;

    // Commands for the network thread.
    std::mutex commandMutex_;
    std::vector<std::function<void()>> commands_;
    bool stopping_ = false;
    bool polling_ = false;    // the network thread is (about to be) asleep in poll
    bool wakeSent_ = false;   // and has been woken since it began

    // Network thread only. The sockets outlive the handles (declared first):
    // the handles' last connections close into them.
    ConnectionSockets sockets_;
    CURLM* multi_ = nullptr;
    // Wakes the loop for the next look at a withheld body end, sooner than a
    // millisecond when due (-1: none could be made).
    int lookTimer_ = -1;
    // TLS sessions, resolved names and open connections, shared by every
    // handle of this engine: a new connection to a host seen before resumes
    // its TLS session instead of a full handshake. All handles live on the
    // network thread, so the share needs no lock callbacks.
    CURLSH* share_ = nullptr;
    // Handles of finished transfers, reset and kept for the next ones: a
    // fresh handle costs several large allocations.
    std::vector<CURL*> idleHandles_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // on the wire
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> waiting_;    // awaiting a redirect decision
    // Outcomes of this turn of the loop, not yet handed to the delegate.
    std::vector<std::pair<std::shared_ptr<TNSessionTask>, SessionResponse>> completed_;

    const bool handlersOnNetworkThread_;
    std::thread network_;        // started by startNetworkThreadLocked
    bool networkStarted_ = false;  // under commandMutex_
    std::atomic<std::thread::id> networkThreadID_{};
    // Declared last: destroyed first, running the handlers still queued
    // while the table and lists above are alive.
    std::unique_ptr<Executor> delegate_;
};

}  // namespace tolvane::session_detail
