/*
 * Runs request records over the manager's own session and hands the reply to result handlers.
 * TNSDKAPIManager::perform makes a TNSDKAPITask, which turns the request into a URL request and
 * starts a data task on the session. The session calls back into handleResponse, which decodes the
 * body into JSON and UTF-8 text as the request's response options ask. For a chain, the current
 * step's callback runs first; if it added a request, that request is started on the same task, and
 * otherwise the final handler gets the reply.
 */
#include "client/api_runner.h"

#include "client/digest.h"

namespace tolvane {

namespace {
constexpr const char* kInvalidRequest = "Invalid TNSDKAPIRequest - could not add to TNSDKAPIManager";
constexpr const char* kInvalidChain = "Invalid TNSDKAPIRequestChain - could not add to TNSDKAPIManager";

// Code 0 in the TNSDKAPI domain, with the message stored under the userInfo key "userInfo".
ClientError runnerError(const char* message) { return ClientError{kTNSDKAPIErrorDomain, 0, {{"userInfo", message}}}; }

// Hands the data back unchanged only when it is well-formed UTF-8 by lead and continuation bytes.
// For example, C3 A9 passes: lead C3 wants one continuation byte, and A9 has the form 10xxxxxx. A
// lone trailing C3 fails because i + 1 reaches the size.
std::optional<std::string> utf8Text(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    const std::string& s = *data;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // extra is the count of continuation bytes the lead byte announces; 4 marks a byte that
        // cannot lead, such as a stray continuation byte or F8 and above.
        std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || i + extra >= s.size()) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::nullopt;
        }
        i += extra + 1;
    }
    return data;
}
}  // namespace

void TNSDKAPIRequestChain::addRequest(std::shared_ptr<TNSDKAPIRequest> request, TNSDKAPIResultHandler callback) {
    Chain entry{std::move(request), std::move(callback)};
    // The newest entry becomes current; the copy shares the request pointer.
    currentRequest_ = entry;
    requests_.push_back(std::move(entry));
}

TNSDKAPIManager::TNSDKAPIManager(URLSessionConfiguration configuration) {
    // Caps connections per host at 10, whatever the configuration passed in asked for.
    configuration.httpMaximumConnectionsPerHost = 10;
    sessionManager_ = std::make_unique<TNSDKSessionManager>(std::move(configuration), true);
}

std::shared_ptr<TNSDKAPIManager> TNSDKAPIManager::create() {
    return create(URLSessionConfiguration::defaultConfiguration());
}

std::shared_ptr<TNSDKAPIManager> TNSDKAPIManager::create(URLSessionConfiguration configuration) {
    // Uses new rather than make_shared because the constructor is private; the shared_ptr is what
    // lets perform call shared_from_this.
    return std::shared_ptr<TNSDKAPIManager>(new TNSDKAPIManager(std::move(configuration)));
}

std::shared_ptr<TNSDKAPITask> TNSDKAPIManager::perform(std::shared_ptr<TNSDKAPIRequest> request,
                                                       TNSDKAPIResultHandler completion) {
    std::shared_ptr<TNSDKAPITask> task(new TNSDKAPITask(shared_from_this(), std::move(completion)));
    task->start(std::move(request), kInvalidRequest);
    return task;
}

std::shared_ptr<TNSDKAPITask> TNSDKAPIManager::perform(std::shared_ptr<TNSDKAPIRequestChain> chain,
                                                       TNSDKAPIResultHandler completion) {
    std::shared_ptr<TNSDKAPITask> task(new TNSDKAPITask(shared_from_this(), std::move(completion)));
    // Set before the checks, so even a failed chain task counts as a chain task and cancel()
    // leaves it alone.
    task->requestChain_ = chain;
    if (!chain || !chain->currentRequest()) {
        task->finishWithError(kInvalidChain);  // nothing to run
        return task;
    }
    // Runs the entry added last; entries added before it are not run by this task.
    task->start(chain->currentRequest()->request, kInvalidChain);
    return task;
}

TNSDKAPITask::TNSDKAPITask(std::shared_ptr<TNSDKAPIManager> manager, TNSDKAPIResultHandler completion)
    : manager_(std::move(manager)), finalResponseHandler_(std::move(completion)) {}

void TNSDKAPITask::cancel() {
    if (requestChain_) return;
    if (currentSessionTask_) currentSessionTask_->cancel();
}

void TNSDKAPITask::finishWithError(const char* message) {
    // Every payload slot is empty and success is false.
    if (finalResponseHandler_) finalResponseHandler_(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, runnerError(message));
}

void TNSDKAPITask::start(std::shared_ptr<TNSDKAPIRequest> request, const char* invalidMessage) {
    currentAPIRequest_ = std::move(request);
    // Empty both for a null request and for one whose urlRequest() yields nothing.
    auto urlRequest = currentAPIRequest_ ? currentAPIRequest_->urlRequest() : std::nullopt;
    if (!urlRequest) {
        finishWithError(invalidMessage);
        return;
    }
    // The session task's handler keeps this task alive until the reply is handled.
    auto self = shared_from_this();
    // The handle is kept so cancel() can reach the transfer; for a chain it is replaced at each
    // step.
    currentSessionTask_ = manager_->sessionManager().dataTask(
        *urlRequest, std::nullopt, [self](const SessionResponse& response) { self->handleResponse(response); });
}

void TNSDKAPITask::handleResponse(const SessionResponse& response) {
    const auto& data = response.responseData;
    const auto& httpResponse = response.urlResponse;
    const auto& error = response.error;
    std::optional<nlohmann::json> json;
    std::optional<std::string> text;
    if (data) {
        // jsonDictionary yields nothing unless the body parses to a JSON object, so an array body
        // leaves json empty.
        if (currentAPIRequest_->responseOptions.contains(TNSDKAPIRequestResponseOptions::json)) json = jsonDictionary(*data);
        if (currentAPIRequest_->responseOptions.contains(TNSDKAPIRequestResponseOptions::string)) text = utf8Text(data);
    }
    // Success means only that there was no transport error: a reply with status 500 and no error
    // still counts.
    const bool success = !error;

    if (!requestChain_) {
        if (finalResponseHandler_) finalResponseHandler_(success, data, json, text, httpResponse, error);
        return;
    }
    auto current = requestChain_->currentRequest();
    if (current && current->callback) {
        // The count taken before the callback is how a callback adding the next request is
        // noticed; addRequest makes that request current.
        std::size_t before = requestChain_->count();
        current->callback(success, data, json, text, httpResponse, error);
        if (requestChain_->count() > before && requestChain_->currentRequest()) {
            // If that next request cannot build a URL request, start reports kInvalidChain to the
            // final handler instead.
            start(requestChain_->currentRequest()->request, kInvalidChain);
            return;
        }
    }
    if (finalResponseHandler_) {
        // At the end of a chain, the final handler gets both decodings even when the response
        // options asked for neither.
        if (!json && data) json = jsonDictionary(*data);
        if (!text && data) text = utf8Text(data);
        finalResponseHandler_(success, data, json, text, httpResponse, error);
    }
}

}  // namespace tolvane
