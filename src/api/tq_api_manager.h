#pragma once
// The shared request queue: every call of the service's REST interface goes
// through one TQAPIManager. It keeps waiting requests in order (urgent ones
// at the head), runs at most ten at a time on its URL session, merges a
// request with an equal one that is already waiting or running (the caller
// then shares that request's outcome), and delivers every outcome as a
// TQAPIResponse on one serial response executor, in the order callers were
// merged. A reply with HTTP status 402 also posts "APIUserAccountSuspended",
// from the process-wide serial executor "APIUserAccountSuspended poster"
// (observers without an executor of their own run there).
//
// Executors:
//   "apiRequestDispatchSerialQueue"  owns the waiting and running requests and
//                                    the paused flag; every change happens there.
//                                    Its tasks run on the URL session's
//                                    network thread, between turns of the
//                                    transfer loop, so a reply is handled
//                                    where it arrives; they are all short.
//   "apiResponseDispatchSerialQueue" runs every completion (never the caller's
//                                    thread, never the request executor).
// A completion must not block waiting for another reply of this queue: that
// reply would be delivered on the executor it is blocking.
//
// Every request handed to send() is completed exactly once per send: with the
// reply, or with a TQError when it fails below HTTP (see tq_error.h), is
// cancelled, or is discarded by cancelAll() or by the queue's destruction.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/tq_api_request.h"
#include "api/tq_api_response.h"
#include "client/session_manager.h"
#include "platform/executor.h"

namespace tolvane {

// Posted on NotificationCenter::defaultCenter() for every reply with HTTP
// status 402. The object is a TQError of kind billingError, kept alive by the
// user-information entry "error" (a std::shared_ptr<const TQError>). It is
// posted synchronously on the request executor, that is on the network
// thread: an observer that does more than note it should name an executor
// of its own, or every transfer waits for it.
inline constexpr const char* kAPIUserAccountSuspendedNotification = "APIUserAccountSuspended";
// Declared for observers; nothing posts it.
inline constexpr const char* kAPIAuthTokenExpiredNotification = "APIAuthTokenExpired";

// What a network operation needs of the queue (tests give a stand-in).
class TQAPIManagerProtocol {
public:
    virtual ~TQAPIManagerProtocol() = default;
    virtual void send(TQAPIRequestPtr request, bool priority, TQAPICompletion completion) = 0;
};

class TQAPIManager final : public TQAPIManagerProtocol, public std::enable_shared_from_this<TQAPIManager> {
public:
    static constexpr std::size_t defaultMaximumConcurrentRequests = 10;
    // How long one exchange may take in all, however steadily it moves: a
    // reply trickling a few bytes a second would otherwise hold one of the
    // ten slots for ever. (The session's idle limit still applies.)
    static constexpr double defaultRequestTotalTimeout = 120;

    // The process-wide queue, made on first use, over the default session
    // configuration with ten connections per host; never destroyed.
    static const std::shared_ptr<TQAPIManager>& shared();
    static void sendToShared(TQAPIRequestPtr request, bool priority, TQAPICompletion completion);

    // A queue of its own (tests; the application uses shared()). The
    // session always gets ten connections per host, whatever `configuration`
    // says, so every running request has a connection; without an overall
    // limit of its own (timeoutIntervalForResource 0) it gets
    // defaultRequestTotalTimeout. Reply bodies are capped by the
    // configuration's maximumResponseBodyBytes (64 MiB by default).
    static std::shared_ptr<TQAPIManager> create(URLSessionConfiguration configuration);
    static URLSessionConfiguration defaultSessionConfiguration();

    // Completes what is still waiting with requestCanceled and cancels what
    // runs (those complete with sessionError) before returning. It may run
    // in a completion that held the last reference (the response executor
    // then finishes on another thread), never on the request executor, the
    // network thread, which it joins.
    ~TQAPIManager() override;
    TQAPIManager(const TQAPIManager&) = delete;
    TQAPIManager& operator=(const TQAPIManager&) = delete;

    // Any thread; returns at once. Without a request the completion gets a
    // nilRequest error; a request that cannot be built an invalidFormedRequest
    // error. With `priority` a new request goes to the head of the waiting
    // list (or an equal waiting one moves there), otherwise to its tail.
    void send(TQAPIRequestPtr request, bool priority, TQAPICompletion completion) override;

    // A waiting request equal to `request` completes with requestCanceled; a
    // running one has its task cancelled and completes with sessionError.
    void cancel(const TQAPIRequestPtr& request);
    // Stops starting requests (they keep being queued and merged); running
    // ones go on.
    void pause();
    // Starts waiting requests again, up to the limit.
    void resume();
    // Cancels every running task and completes every waiting and running
    // request with requestCanceled.
    void cancelAll();

    std::size_t maximumConcurrentRequests() const { return maximumConcurrentRequests_; }

    // What the queue holds at this moment, for diagnostics and tests: the
    // UIDs of the waiting requests (head first) and how many run.
    struct Snapshot {
        std::vector<std::string> waitingUIDs;
        std::size_t running = 0;
        bool paused = false;
    };
    Snapshot snapshot();
    // True on the thread that runs completions: code that blocks waiting for
    // a reply checks this to refuse a wait that could never end.
    bool isResponseExecutorCurrent() const { return responseDispatch_->isCurrent(); }
    // Where "APIUserAccountSuspended" is posted: one serial executor of the
    // process, so a slow observer holds up only later posts of it.
    static Executor& accountSuspendedPoster();

private:
    explicit TQAPIManager(URLSessionConfiguration configuration);

    // All on *requestDispatch_.
    void enqueue(const TQAPIRequestPtr& request, bool priority, TQAPICompletion completion);
    void schedulePass();
    void processQueue();
    void handleSessionResponse(const std::shared_ptr<SessionResponse>& response);
    void cancelOnRequestExecutor(const TQAPIRequestPtr& request);
    void cancelAllOnRequestExecutor();
    // Queues the post on accountSuspendedPoster() and returns.
    void postAccountSuspended();
    // The waiting list and its index by UID change together, only here.
    void addWaiting(const TQAPIRequestPtr& request, bool atHead);
    TQAPIRequestPtr takeWaiting(std::deque<TQAPIRequestPtr>::iterator position);
    void clearWaiting();
    // The waiting request equal to `request`, found through the UID index:
    // merging a new request costs a hash look-up, not a pass over every
    // waiting one (thousands wait when a folder of files is queued).
    TQAPIRequestPtr findWaiting(const TQAPIRequest& request) const;
    std::deque<TQAPIRequestPtr>::iterator positionOf(const TQAPIRequestPtr& waiting);
    std::map<std::shared_ptr<TNSessionTask>, TQAPIRequestPtr>::iterator findRunning(const TQAPIRequest& request);

    // On responseDispatch_.
    // Takes the body out of `response` (it is the last reader).
    // Static: it may run after the queue is gone (see the destructor).
    static void completeWithSessionResponse(const TQAPIRequestPtr& request, SessionResponse& response);

    // Any thread: completes on the response executor.
    void failLater(const TQAPIRequestPtr& request, TQAPIErrorType type);
    void deliver(Task completion);  // see outgoing_
    // On *requestDispatch_.
    void passOnOutgoing();

    // Declared so that destruction stops the session first, then drains the
    // request executor (which may still dispatch completions), then the
    // response executor, and only then drops the bookkeeping.
    const std::size_t maximumConcurrentRequests_ = defaultMaximumConcurrentRequests;
    std::deque<TQAPIRequestPtr> queuedRequests_;  // index 0 is the head
    std::unordered_multimap<std::string, TQAPIRequest*> waitingByUID_;
    std::map<std::shared_ptr<TNSessionTask>, TQAPIRequestPtr> activeRequests_;
    // Tasks whose requests cancelAll() already completed; each one's late
    // reply is dropped when it arrives.
    std::set<std::shared_ptr<TNSessionTask>> discardedTasks_;
    // The merge identity (callIdentity) of the request each task was started
    // for, until its reply arrives: a reply whose request is no longer running
    // may only complete a waiting request of that same identity.
    std::map<std::shared_ptr<TNSessionTask>, std::string> startedIdentities_;
    bool paused_ = false;
    bool shuttingDown_ = false;
    // Completions made on the request executor, not yet passed on.
    std::vector<Task> outgoing_;
    // Held by pointer so that a queue whose last reference goes on this
    // executor (a completion that held it) can leave the executor to finish
    // on another thread: no task queued here touches the queue itself.
    std::unique_ptr<SerialExecutor> responseDispatch_ = std::make_unique<SerialExecutor>("apiResponseDispatchSerialQueue");
    // The request executor: the session's delegate executor, which runs on
    // its network thread. The session runs what is queued when it stops.
    std::unique_ptr<TNSDKSessionManager> sessionManager_;
    Executor* const requestDispatch_;
};

}  // namespace tolvane
