#pragma once
// A small runner that sends request records through its own session
// manager and hands back the decoded reply, for one request or for a chain
// in which each step's callback may add the next request. The application's
// own calls go through the API layer's shared queue instead.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/api_request.h"
#include "client/session_manager.h"

namespace tolvane {

inline constexpr const char* kTNSDKAPIErrorDomain = "TNSDKAPI";

// success (no transport error, whatever the status), body, body as a JSON
// object, body as UTF-8 text, HTTP reply, error.
using TNSDKAPIResultHandler =
    std::function<void(bool success, const std::optional<std::string>& data, const std::optional<nlohmann::json>& json,
                       const std::optional<std::string>& text, const std::optional<HTTPURLResponse>& response,
                       const std::optional<ClientError>& error)>;

class TNSDKAPIRequestChain {
public:
    struct Chain {
        std::shared_ptr<TNSDKAPIRequest> request;
        TNSDKAPIResultHandler callback;
    };
    // Makes the entry the one that runs next.
    void addRequest(std::shared_ptr<TNSDKAPIRequest> request, TNSDKAPIResultHandler callback = nullptr);
    const std::optional<Chain>& currentRequest() const { return currentRequest_; }
    std::size_t count() const { return requests_.size(); }

private:
    std::vector<Chain> requests_;
    std::optional<Chain> currentRequest_;
};

class TNSDKAPIManager;

class TNSDKAPITask : public std::enable_shared_from_this<TNSDKAPITask> {
public:
    // Cancels the running request of a single-request task; a chain task is
    // left alone.
    void cancel();

private:
    friend class TNSDKAPIManager;
    TNSDKAPITask(std::shared_ptr<TNSDKAPIManager> manager, TNSDKAPIResultHandler completion);
    void start(std::shared_ptr<TNSDKAPIRequest> request, const char* invalidMessage);
    void handleResponse(const SessionResponse& response);
    void finishWithError(const char* message);

    std::shared_ptr<TNSDKAPIManager> manager_;
    TNSDKAPIResultHandler finalResponseHandler_;
    std::shared_ptr<TNSDKAPIRequestChain> requestChain_;
    std::shared_ptr<TNSDKAPIRequest> currentAPIRequest_;
    std::shared_ptr<TNSessionTask> currentSessionTask_;
};

class TNSDKAPIManager : public std::enable_shared_from_this<TNSDKAPIManager> {
public:
    static std::shared_ptr<TNSDKAPIManager> create();
    // Same, over the given configuration (tests aim it at the stand-in's CA).
    static std::shared_ptr<TNSDKAPIManager> create(URLSessionConfiguration configuration);

    std::shared_ptr<TNSDKAPITask> perform(std::shared_ptr<TNSDKAPIRequest> request, TNSDKAPIResultHandler completion);
    std::shared_ptr<TNSDKAPITask> perform(std::shared_ptr<TNSDKAPIRequestChain> chain, TNSDKAPIResultHandler completion);

    TNSDKSessionManager& sessionManager() { return *sessionManager_; }

private:
    explicit TNSDKAPIManager(URLSessionConfiguration configuration);
    std::unique_ptr<TNSDKSessionManager> sessionManager_;
};

}  // namespace tolvane
