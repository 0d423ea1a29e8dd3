#include "api/tq_api_manager.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "api/tq_api_response_code.h"
#include "platform/notification_center.h"
#include "platform/system_log.h"

namespace tolvane {

const std::shared_ptr<TQAPIManager>& TQAPIManager::shared() {
    // Deliberately leaked: the queue serves until the process ends, and its
    // threads must not be joined during static destruction.
    static const auto* instance = new std::shared_ptr<TQAPIManager>(create(defaultSessionConfiguration()));
    return *instance;
}

void TQAPIManager::sendToShared(TQAPIRequestPtr request, bool priority, TQAPICompletion completion) {
    shared()->send(std::move(request), priority, std::move(completion));
}

URLSessionConfiguration TQAPIManager::defaultSessionConfiguration() {
    return URLSessionConfiguration::defaultConfiguration();
}

std::shared_ptr<TQAPIManager> TQAPIManager::create(URLSessionConfiguration configuration) {
    // As many connections per host as requests may run, or the session would
    // queue what the queue already started.
    configuration.httpMaximumConnectionsPerHost = static_cast<long>(defaultMaximumConcurrentRequests);
    // Every reply here is JSON, parsed whole: the lower cap holds.
    if (configuration.maximumResponseBodyBytes < 0 || configuration.maximumResponseBodyBytes > kMaximumJSONReplyBytes) {
        configuration.maximumResponseBodyBytes = kMaximumJSONReplyBytes;
    }
    if (configuration.timeoutIntervalForResource <= 0) {
        configuration.timeoutIntervalForResource = defaultRequestTotalTimeout;
    }
    return std::shared_ptr<TQAPIManager>(new TQAPIManager(std::move(configuration)));
}

TQAPIManager::TQAPIManager(URLSessionConfiguration configuration)
    : sessionManager_(
          std::make_unique<TNSDKSessionManager>(std::move(configuration), false, SessionHandlerThread::networkThread)),
      requestDispatch_(&sessionManager_->delegateExecutor()) {}

TQAPIManager::~TQAPIManager() {
    requestDispatch_->sync([this] {
        shuttingDown_ = true;
        for (const auto& request : queuedRequests_) failLater(request, TQAPIErrorType::requestCanceled);
        clearWaiting();
    });
    // Cancels the running tasks; their replies reach handleSessionResponse
    // through the request executor, which the session drains as it stops.
    sessionManager_.reset();
    if (responseDispatch_->isCurrent()) {
        // The last reference went in a completion: this thread cannot join
        // itself, so another one lets the executor run what is queued and end.
        std::thread([executor = std::move(responseDispatch_)]() mutable { executor.reset(); }).detach();
    }
}

void TQAPIManager::send(TQAPIRequestPtr request, bool priority, TQAPICompletion completion) {
    if (!request) {
        responseDispatch_->async([completion = std::move(completion)] {
            if (completion) completion(TQAPIResponse::failure(TQAPIErrorType::nilRequest));
        });
        return;
    }
    // Built here only to see that it can be built (and to take the identity
    // used for merging), so unsigned: the request is signed once, when its
    // task starts.
    const auto wireRequest = request->unsignedURLRequest();
    if (!wireRequest) {
        request->appendCompletionHandler(std::move(completion));
        failLater(request, TQAPIErrorType::invalidFormedRequest);
        return;
    }
    request->markSent(*wireRequest, shared_from_this());
    requestDispatch_->async([this, request = std::move(request), priority, completion = std::move(completion)] {
        enqueue(request, priority, completion);
    });
}

void TQAPIManager::cancel(const TQAPIRequestPtr& request) {
    if (!request) return;
    requestDispatch_->async([this, request] { cancelOnRequestExecutor(request); });
}

void TQAPIManager::pause() {
    requestDispatch_->async([this] { paused_ = true; });
}

void TQAPIManager::resume() {
    requestDispatch_->async([this] {
        paused_ = false;
        processQueue();
    });
}

void TQAPIManager::cancelAll() {
    requestDispatch_->async([this] { cancelAllOnRequestExecutor(); });
}

TQAPIManager::Snapshot TQAPIManager::snapshot() {
    Snapshot snapshot;
    requestDispatch_->sync([&] {
        for (const auto& request : queuedRequests_) snapshot.waitingUIDs.push_back(request->UID());
        snapshot.running = activeRequests_.size();
        snapshot.paused = paused_;
    });
    return snapshot;
}

void TQAPIManager::enqueue(const TQAPIRequestPtr& request, bool priority, TQAPICompletion completion) {
    if (shuttingDown_) {
        request->appendCompletionHandler(std::move(completion));
        failLater(request, TQAPIErrorType::requestCanceled);
        return;
    }
    if (const auto running = findRunning(*request); running != activeRequests_.end()) {
        running->second->appendCompletionHandler(std::move(completion));
        return;
    }
    if (const auto waiting = findWaiting(*request)) {
        waiting->appendCompletionHandler(std::move(completion));
        // An urgent caller pulls an equal waiting request forward, never back.
        if (priority && queuedRequests_.front() != waiting) {
            addWaiting(takeWaiting(positionOf(waiting)), true);
            schedulePass();
        }
        return;
    }
    request->appendCompletionHandler(std::move(completion));
    addWaiting(request, priority);
    schedulePass();
}

void TQAPIManager::schedulePass() {
    requestDispatch_->async([this] { processQueue(); });
}

// Starts waiting requests until the limit is reached or none waits. A
// request that cannot be built or gets no task fails on its own; the pass
// goes on with the next one, so a bad request never leaves others waiting
// for an event that may not come.
void TQAPIManager::processQueue() {
    while (!paused_ && !shuttingDown_ && activeRequests_.size() < maximumConcurrentRequests_ &&
           !queuedRequests_.empty()) {
        TQAPIRequestPtr request = takeWaiting(queuedRequests_.begin());

        // Built again so the signature carries the time of the start.
        const auto wireRequest = request->urlRequest();
        if (!wireRequest) {
            failLater(request, TQAPIErrorType::invalidFormedRequest);
            continue;
        }
        auto task = sessionManager_->dataTask(std::move(*wireRequest), request->UID(), [this](SessionResponse& response) {
            // Called on the session's delegate executor, which is our own.
            handleSessionResponse(std::make_shared<SessionResponse>(std::move(response)));
        });
        if (!task) {
            failLater(request, TQAPIErrorType::sessionTaskFailure);
            continue;
        }
        request->setActiveSessionTask(task);
        startedIdentities_[task] = request->callIdentity();
        activeRequests_.emplace(task, request);
        task->resume();
    }
}

void TQAPIManager::handleSessionResponse(const std::shared_ptr<SessionResponse>& response) {
    if (response->urlResponse &&
        tqAPIResponseCodeFromRawValue(static_cast<int>(response->urlResponse->statusCode)) ==
            TQAPIResponseCode::paymentRequired) {
        postAccountSuspended();
    }

    std::optional<std::string> startedIdentity;
    if (const auto started = startedIdentities_.find(response->sessionTask); started != startedIdentities_.end()) {
        startedIdentity = std::move(started->second);
        startedIdentities_.erase(started);
    }

    if (const auto running = activeRequests_.find(response->sessionTask); running != activeRequests_.end()) {
        TQAPIRequestPtr request = running->second;
        activeRequests_.erase(running);
        deliver([request, response] { completeWithSessionResponse(request, *response); });
        processQueue();
        return;
    }

    const auto& task = response->sessionTask;
    const std::string description = task ? task->taskDescription() : std::string();
    if (description.empty()) {
        systemLogGeneral(LogLevel::error,
                         "ERROR: TQAPIManager: sessionResponseHandler - Request had invalid UID - sessionTask:" +
                             std::to_string(task ? task->taskIdentifier() : 0));
        processQueue();
        return;
    }
    // A reply of a task we cancelled belongs to a request that has already
    // been completed; it must not complete a different waiting one. That
    // holds too for a task cancelAll() discarded after its exchange had
    // ended (the cancel came too late to mark it).
    const bool discarded = discardedTasks_.erase(task) > 0;
    if (!discarded && !task->wasCancelled() && startedIdentity) {
        // The same identity as merging: equal UID and the same call for the
        // same account.
        const auto [first, last] = waitingByUID_.equal_range(description);
        const auto waiting = std::find_if(first, last, [&](const auto& entry) {
            return entry.second->callIdentity() == *startedIdentity;
        });
        if (waiting != last) {
            TQAPIRequestPtr request = takeWaiting(positionOf(waiting->second->shared_from_this()));
            deliver([request, response] { completeWithSessionResponse(request, *response); });
            processQueue();
            return;
        }
    }
    systemLogGeneral(LogLevel::error,
                     "ERROR: TQAPIManager: sessionResponseHandler - Could not find request to match UID: " +
                         description);
    processQueue();
}

void TQAPIManager::cancelOnRequestExecutor(const TQAPIRequestPtr& request) {
    if (const auto waiting = findWaiting(*request)) {
        TQAPIRequestPtr cancelled = takeWaiting(positionOf(waiting));
        failLater(cancelled, TQAPIErrorType::requestCanceled);
        processQueue();
        return;
    }
    if (const auto running = findRunning(*request); running != activeRequests_.end()) {
        // The reply arrives as a transport error and completes the request.
        running->first->cancel();
        processQueue();
    }
}

void TQAPIManager::cancelAllOnRequestExecutor() {
    for (const auto& [task, request] : activeRequests_) {
        task->cancel();
        discardedTasks_.insert(task);
        failLater(request, TQAPIErrorType::requestCanceled);
    }
    activeRequests_.clear();
    for (const auto& request : queuedRequests_) failLater(request, TQAPIErrorType::requestCanceled);
    clearWaiting();
}

Executor& TQAPIManager::accountSuspendedPoster() {
    // Never destroyed, like the notification centre it posts to: a post may
    // still be queued when the process exits.
    static auto* poster = new SerialExecutor("APIUserAccountSuspended poster");
    return *poster;
}

void TQAPIManager::postAccountSuspended() {
    // Handed off: observers run on the poster's thread, and this one is the
    // network thread, where a slow observer would stall every transfer.
    accountSuspendedPoster().async([] {
        auto error = std::make_shared<const TQError>(TQAPIErrorType::billingError);
        const void* object = error.get();
        NotificationCenter::defaultCenter().post(kAPIUserAccountSuspendedNotification, object,
                                                 UserInfo{{"error", std::move(error)}});
    });
}

void TQAPIManager::addWaiting(const TQAPIRequestPtr& request, bool atHead) {
    if (atHead) {
        queuedRequests_.push_front(request);
    } else {
        queuedRequests_.push_back(request);
    }
    waitingByUID_.emplace(request->UID(), request.get());
}

TQAPIRequestPtr TQAPIManager::takeWaiting(std::deque<TQAPIRequestPtr>::iterator position) {
    TQAPIRequestPtr request = std::move(*position);
    queuedRequests_.erase(position);
    const auto [first, last] = waitingByUID_.equal_range(request->UID());
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == request.get()) {
            waitingByUID_.erase(entry);
            break;
        }
    }
    return request;
}

void TQAPIManager::clearWaiting() {
    queuedRequests_.clear();
    waitingByUID_.clear();
}

TQAPIRequestPtr TQAPIManager::findWaiting(const TQAPIRequest& request) const {
    const auto [first, last] = waitingByUID_.equal_range(request.UID());
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second->isEqual(request)) return entry->second->shared_from_this();
    }
    return nullptr;
}

std::deque<TQAPIRequestPtr>::iterator TQAPIManager::positionOf(const TQAPIRequestPtr& waiting) {
    return std::find(queuedRequests_.begin(), queuedRequests_.end(), waiting);
}

std::map<std::shared_ptr<TNSessionTask>, TQAPIRequestPtr>::iterator TQAPIManager::findRunning(
    const TQAPIRequest& request) {
    return std::find_if(activeRequests_.begin(), activeRequests_.end(),
                        [&](const auto& entry) { return entry.second->isEqual(request); });
}

void TQAPIManager::completeWithSessionResponse(const TQAPIRequestPtr& request, SessionResponse& response) {
    std::optional<TQError> error;
    if (response.error) error = TQError(TQAPIErrorType::sessionError, response.error->userInfo);
    request->complete(std::make_shared<const TQAPIResponse>(response.urlResponse, std::move(response.responseData),
                                                            std::move(error)));
}

void TQAPIManager::failLater(const TQAPIRequestPtr& request, TQAPIErrorType type) {
    deliver([request, type] { request->complete(TQAPIResponse::failure(type)); });
}

void TQAPIManager::deliver(Task completion) {
    if (!requestDispatch_->isCurrent()) {
        responseDispatch_->async(std::move(completion));
        return;
    }
    // Gathered while the request executor works through what is queued now
    // (the session hands over every reply that arrived together as one
    // task), then passed on in one go: the response executor wakes once for
    // them all rather than once each. Order is kept.
    const bool first = outgoing_.empty();
    outgoing_.push_back(std::move(completion));
    if (first) requestDispatch_->async([this] { passOnOutgoing(); });
}

void TQAPIManager::passOnOutgoing() {
    responseDispatch_->async([batch = std::exchange(outgoing_, {})] {
        for (const auto& completion : batch) completion();
    });
}

}  // namespace tolvane
