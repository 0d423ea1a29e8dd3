#pragma once
// The machinery behind TNSDKSessionManager: the task table, the libcurl
// multi loop on a network thread of its own, and the delegate executor where
// handlers run. Internal to the service client.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "client/session_manager.h"
#include "platform/executor.h"

namespace tolvane::session_detail {

struct Transfer;

class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(URLSessionConfiguration configuration);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::uint64_t nextIdentifier() { return nextIdentifier_++; }

    // The task table: lookups share the lock, changes take it alone.
    void registerTask(const std::shared_ptr<TNSessionTask>& task);
    std::shared_ptr<TNSessionTask> lookup(std::uint64_t identifier) const;
    void unregisterTask(std::uint64_t identifier);
    std::vector<std::shared_ptr<TNSessionTask>> tasks() const;

    // Called by tasks from any thread; the work happens on the network thread.
    void start(std::shared_ptr<TNSessionTask> task);
    void cancel(std::shared_ptr<TNSessionTask> task);
    void setPaused(std::shared_ptr<TNSessionTask> task, bool paused);

    // Cancels what is outstanding and stops the network thread; unless
    // called from a handler, also waits until the handlers queued so far have
    // run. The manager calls it from its destructor, so that a reference to
    // the engine held for a moment by another thread (a task's resume or
    // cancel) cannot delay those handlers past the owner's end.
    void shutdown();

    Executor& delegateExecutor() { return *delegate_; }
    std::vector<SessionResponse> previousResponses() const;

    // Called from the delegate executor when a redirect handler answers.
    void continueRedirect(std::uint64_t identifier, std::optional<URLRequest> request);

    // Progress and body callbacks of libcurl (network thread).
    void reportProgress(Transfer& transfer, std::int64_t now, std::int64_t total);

private:
    void stopNetwork();
    void submit(std::function<void()> command);
    void run();
    void startTransfer(const std::shared_ptr<TNSessionTask>& task, const URLRequest& request, int redirectCount);
    void onTransferDone(CURL* easy, CURLcode result);
    void finish(std::unique_ptr<Transfer> transfer, std::optional<ClientError> error);
    void complete(const std::shared_ptr<TNSessionTask>& task, SessionResponse response);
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

    // Network thread only.
    CURLM* multi_ = nullptr;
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

    std::thread network_;
    // Declared last: destroyed first, running the handlers still queued
    // while the table and lists above are alive.
    std::unique_ptr<SerialExecutor> delegate_;
};

}  // namespace tolvane::session_detail
