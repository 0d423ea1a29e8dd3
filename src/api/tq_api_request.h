#pragma once
// The request record the shared request queue (TQAPIManager) runs: the REST
// request of the service client plus the identity by which equal requests
// are merged, the callers waiting for the outcome, the task it runs on and
// the response it finally got.
//
// Identity. Every request has a UID: the endpoint URL as given, "_" and the
// method's case name ("Get"), then "_" and a suffix when one is given, then,
// for a request made unique, "_", the creation time and a process-wide serial
// number (two unique requests made in the same clock tick still differ).
// Two requests are equal, and merge in the queue, only when their UIDs are
// equal AND they would put the same call on the wire for the same account:
// the same token, method, URL with its whole query and body. The UID alone is not
// enough, because builders add query parameters and bodies after
// construction: two password resets for different addresses share a UID.
//
// Threads: a builder configures the record on one thread and then hands it
// to the queue. From then on the queue's own state (handlers, task, response)
// is guarded by a lock, since the queue touches it from its request and its
// response executors while callers may read the response from anywhere.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/tq_api_response.h"
#include "client/api_request.h"
#include "client/session_manager.h"

namespace tolvane {

class TQAPIManager;

class TQAPIRequest : public TNSDKAPIRequest, public std::enable_shared_from_this<TQAPIRequest> {
public:
    // Nothing when the service client cannot make the request (no consumer
    // credential, a URL that does not parse, a scheme other than http(s)).
    // Accept and content type are JSON; "User-Agent" is the current text.
    static std::shared_ptr<TQAPIRequest> create(const std::string& endpointURL, HTTPMethod method,
                                                std::optional<OAuthCredential> token, bool unique = false,
                                                std::optional<std::string> uidSuffix = std::nullopt);

    const std::string& UID() const { return uid_; }

    // What goes on the wire, for merging: token key, method, URL with query,
    // and body.
    // Taken from the request as it is now, or as it was when last sent.
    std::string callIdentity() const;
    // Equal UIDs and equal call identities.
    bool isEqual(const TQAPIRequest& other) const;
    friend bool operator==(const TQAPIRequest& a, const TQAPIRequest& b) { return a.isEqual(b); }

    // The last response given to complete(); nothing before.
    TQAPIResponsePtr response() const;
    std::size_t completionHandlerCount() const;
    std::shared_ptr<TNSessionTask> activeSessionTask() const;

    // Asks the queue this request was last sent to to cancel it; nothing
    // happens for a request that was never sent.
    void cancel();

    // Stores the response and calls every waiting handler once, in the order
    // they were added, then forgets them. Without a response every handler
    // gets a response of its own carrying an emptyResponse error.
    void complete(TQAPIResponsePtr response);

    // Adds a caller waiting for the next completion (the queue does this;
    // callers hand their completion to TQAPIManager::send instead).
    void appendCompletionHandler(TQAPICompletion completion);

private:
    friend class TQAPIManager;
    TQAPIRequest() = default;

    // Called by the queue.
    void setActiveSessionTask(std::shared_ptr<TNSessionTask> task);
    // Records the wire identity of the request being sent and its queue.
    void markSent(const URLRequest& wireRequest, const std::shared_ptr<TQAPIManager>& manager);

    std::string identityOf(const URLRequest& wireRequest) const;

    std::string uid_;
    mutable std::mutex mutex_;
    std::optional<std::string> sentIdentity_;
    std::weak_ptr<TQAPIManager> manager_;
    TQAPIResponsePtr response_;
    std::vector<TQAPICompletion> completionHandlers_;
    std::shared_ptr<TNSessionTask> activeSessionTask_;
};

using TQAPIRequestPtr = std::shared_ptr<TQAPIRequest>;

}  // namespace tolvane
