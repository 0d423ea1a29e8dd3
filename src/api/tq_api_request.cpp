/*
 * Keeps the queue-side state of one service request. create() gives each request a UID from its
 * URL, method, optional suffix and, when it must be unique, a time and serial, and callIdentity()
 * adds what would go on the wire so the queue merges only calls that are truly equal. When the
 * queue sends a request it calls markSent(), which fixes the identity and remembers the queue so
 * cancel() can reach it. complete() hands the response to the waiting handlers outside the lock,
 * and a single mutex guards the handlers, task, response, sent identity and queue link.
 */
#include "api/tq_api_request.h"

#include <atomic>

#include <fmt/format.h>

#include "api/tq_api_manager.h"
#include "core/user_agent.h"
#include "platform/clock.h"

namespace tolvane {

namespace {

std::string makeUID(const std::string& endpointURL, HTTPMethod method, bool unique,
                    const std::optional<std::string>& uidSuffix) {
    std::string uid = endpointURL + "_" + std::string(caseName(method));
    if (uidSuffix) uid += "_" + *uidSuffix;
    if (unique) {
        // fetch_add returns the old value, so the first unique request gets 1 and each call gets a
        // different number; relaxed order is enough because only distinctness matters.
        static std::atomic<std::uint64_t> serial{0};
        const double seconds = secondsSinceReferenceDate(currentClock().now());
        uid += fmt::format("_{}_{}", seconds, serial.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    return uid;
}

}  // namespace

std::shared_ptr<TQAPIRequest> TQAPIRequest::create(const std::string& endpointURL, HTTPMethod method,
                                                   std::optional<OAuthCredential> token, bool unique,
                                                   std::optional<std::string> uidSuffix) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<TQAPIRequest> request(new TQAPIRequest());
    request->uid_ = makeUID(endpointURL, method, unique, uidSuffix);
    // A request the service client cannot build is dropped and the caller gets nullptr.
    if (!request->initialize(endpointURL, method, std::move(token))) return nullptr;
    request->setAcceptType(MIMEType::json);
    request->setContentType(MIMEType::json);
    request->setHeaderParameter("User-Agent", TQNetworking::userAgent());
    return request;
}

std::string TQAPIRequest::identityOf(const URLRequest& wireRequest) const {
    // The account the call speaks for: a request queued before a sign-out
    // must not merge with the next account's equal request and hand that
    // account's reply to the old caller (or the reverse). The token's public
    // key names it; the secret never enters the identity.
    std::string identity = "token:" + (token() ? token()->key : std::string()) + "\n";
    // The URL includes its query, so requests that differ only in a query parameter get different
    // identities.
    identity += wireRequest.httpMethod + " " + wireRequest.url + "\n";
    // A body file is identified by its path, not its contents, and takes precedence over an
    // in-memory body.
    if (wireRequest.httpBodyFile) {
        identity += "file:" + wireRequest.httpBodyFile->string();
    } else if (wireRequest.httpBody) {
        identity += "body:" + *wireRequest.httpBody;
    }
    return identity;
}

std::string TQAPIRequest::callIdentity() const {
    {
        std::lock_guard lock(mutex_);
        // After sending, the identity fixed at that moment is used, so later edits to the request
        // do not change how it compares with queued requests.
        if (sentIdentity_) return *sentIdentity_;
    }
    const auto wireRequest = unsignedURLRequest();  // the signature is no part of the identity
    // A request that cannot be rendered gets an empty identity, so two such requests with equal
    // UIDs compare equal.
    return wireRequest ? identityOf(*wireRequest) : std::string();
}

bool TQAPIRequest::isEqual(const TQAPIRequest& other) const {
    if (this == &other) return true;
    // && short-circuits, so wire identities are built only when the UIDs already match.
    return uid_ == other.uid_ && callIdentity() == other.callIdentity();
}

TQAPIResponsePtr TQAPIRequest::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

std::size_t TQAPIRequest::completionHandlerCount() const {
    std::lock_guard lock(mutex_);
    return completionHandlers_.size();
}

std::shared_ptr<TNSessionTask> TQAPIRequest::activeSessionTask() const {
    std::lock_guard lock(mutex_);
    return activeSessionTask_;
}

void TQAPIRequest::cancel() {
    std::shared_ptr<TQAPIManager> manager;
    {
        std::lock_guard lock(mutex_);
        // Only the weak link is copied under the lock; the manager is called after the lock is
        // released, so a manager that calls back into this request (complete(), response()) cannot
        // deadlock on the non-recursive mutex.
        manager = manager_.lock();
    }
    if (manager) manager->cancel(shared_from_this());
}

void TQAPIRequest::complete(TQAPIResponsePtr response) {
    std::vector<TQAPICompletion> handlers;
    {
        std::lock_guard lock(mutex_);
        response_ = response;
        // The swap empties the list under the lock, so each handler runs exactly once, and
        // handlers added afterwards wait for the next completion; running them outside the lock
        // lets a handler read response() or add handlers.
        handlers.swap(completionHandlers_);
    }
    for (const auto& handler : handlers) {
        // A null response gives each handler a newly made failure.
        handler(response ? response : TQAPIResponse::failure(TQAPIErrorType::emptyResponse));
    }
}

void TQAPIRequest::appendCompletionHandler(TQAPICompletion completion) {
    // Empty functions are dropped so complete() never calls one, which would throw
    // bad_function_call.
    if (!completion) return;
    std::lock_guard lock(mutex_);
    completionHandlers_.push_back(std::move(completion));
}

void TQAPIRequest::setActiveSessionTask(std::shared_ptr<TNSessionTask> task) {
    std::lock_guard lock(mutex_);
    activeSessionTask_ = std::move(task);
}

void TQAPIRequest::markSent(const URLRequest& wireRequest, const std::shared_ptr<TQAPIManager>& manager) {
    std::lock_guard lock(mutex_);
    sentIdentity_ = identityOf(wireRequest);
    manager_ = manager;
}

}  // namespace tolvane
