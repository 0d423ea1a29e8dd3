/*
 * Builds the node-creation POST and the node reads, sends them on the shared request queue, and
 * turns each reply into a NodeStoreResult for the caller's completion. The helpers check a reply
 * in a fixed order: transport error, missing JSON, missing response code, the status code, then
 * the node object. Each failure is logged before it is returned. A folder read chains a second
 * request, for one child, so its record can carry the folder's child total. The waiting forms wrap
 * the callback forms in wait(), which blocks until either the completion or a timer alarm wakes
 * it.
 */
#include "store/account/tq_api_node_store.h"

#include <condition_variable>
#include <mutex>

#include "api/tq_api_paths.h"
#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"
#include "platform/clock.h"
#include "core/logging/log_system.h"
#include "store/records/node_records.h"
#include "store/records/read_requests.h"

namespace tolvane {

namespace {

using nlohmann::json;

TNLogger& logger() { return TNLogger::shared(); }

// Compact output (indent -1) with non-ASCII kept as is; the replace handler puts U+FFFD in place
// of invalid UTF-8 rather than throwing, so logging a malformed reply cannot itself fail.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The path of a request's URL ("/api/v2/node/x!children"), as the service
// names the request in its "Conflicts".
std::optional<std::string> requestPath(const TQAPIRequestPtr& request) {
    // No request, a URL without "://", or a URL with nothing after its host gives no path; a 409
    // reply then yields no node and is reported as missing JSON.
    if (!request) return std::nullopt;
    const std::string& url = request->originalBasePortion();
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    // Starting three past "://" skips the scheme separator, so the first '/' found is the one that
    // begins the path after the host.
    const auto slash = url.find('/', scheme + 3);
    if (slash == std::string::npos) return std::nullopt;
    return url.substr(slash);
}

// The object at `keys` (each one whole key, never split further).
const json* objectAt(const json& root, std::initializer_list<std::string_view> keys) {
    // Descends one level per key and gives nullptr as soon as a level is not an object or lacks
    // the key. The final value may be of any JSON type, so callers check is_object() themselves.
    // An empty key list returns the root.
    const json* at = &root;
    for (const auto key : keys) {
        if (!at->is_object()) return nullptr;
        const auto found = at->find(std::string(key));
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

// The NodeStoreFailure converts into the NodeStoreError returned, so callers can pass it straight
// to R::failure.
NodeStoreError failure(NodeStoreFailure::Kind kind, std::optional<long long> code = std::nullopt) {
    return NodeStoreFailure{kind, code};
}

NodeStoreResult<Node> handleCreateNodeResponse(NodeType type, const std::string& name, const TQAPIRequestPtr& request,
                                               const TQAPIResponsePtr& response) {
    using R = NodeStoreResult<Node>;
    // Only used to name the node type in log lines.
    const auto kind = rawValue(type);
    if (response->error()) {
        logger().error(LogSystem::node, "Failed to create a [{}] with title [{}]. Encountered error: {}", kind, name,
                       describe(NodeStoreError(*response->error())));
        return R::failure(*response->error());
    }
    const auto& body = response->json();
    if (!body) {
        logger().error(LogSystem::node, "Failed to create a [{}] with title [{}]. No JSON in response.", kind, name);
        return R::failure(TQError(TQAPIErrorType::emptyResponse));
    }
    const auto code = response->responseCode();
    if (!code) {
        logger().error(LogSystem::node, "Failed to create a [{}] with title [{}]. Missing response code.", kind, name);
        return R::failure(TQError(TQAPIErrorType::emptyResponse));
    }
    // Stays null when a 409 path cannot be derived or looked up; the check after the branch then
    // reports missingResponseJSON.
    const json* nodeObject = nullptr;
    // A conflict counts as success: the child already in the way is returned as if it had just
    // been created, so a caller creating a node that exists gets that node back.
    if (*code == 409) {
        // The request path holds "/" and may hold ".": it is one key.
        const auto path = requestPath(request);
        if (path) nodeObject = objectAt(*body, {"Conflicts", *path, "Node"});
    } else if (*code == 401) {
        logger().error(LogSystem::node, "Failed to create [{}] with title [{}] (not authorized).", kind, name);
        return R::failure(failure(NodeStoreFailure::Kind::notAuthorized));
    } else if (*code == 201) {
        nodeObject = objectAt(*body, {"Response", "Node"});
    } else {
        logger().error(LogSystem::node, "Failed to create [{}] with title [{}]. Response code: {}", kind, name, *code);
        return R::failure(failure(NodeStoreFailure::Kind::unexpectedResponseCode, *code));
    }
    if (!nodeObject || !nodeObject->is_object()) {
        logger().error(LogSystem::node, "Failed to create [{}] with title [{}]. JSON response does not contain a node: {}",
                       kind, name, dumped(*body));
        return R::failure(failure(NodeStoreFailure::Kind::missingResponseJSON));
    }
    // make() gives nothing when the object is not a valid node; that becomes invalidResponseJSON,
    // distinct from a reply with no node object at all.
    auto record = APIResponseNodeObject::make(*nodeObject);
    if (!record) {
        logger().error(LogSystem::node, "Failed to create [{}] with title [{}]. JSON response is not a valid node: {}",
                       kind, name, dumped(*nodeObject));
        return R::failure(failure(NodeStoreFailure::Kind::invalidResponseJSON));
    }
    return R::success(std::move(record));
}

// The node object of a fetch reply, or why there is none.
std::variant<const json*, NodeStoreError> fetchedNode(const std::string& uri, const TQAPIResponsePtr& response) {
    if (response->error()) {
        logger().error(LogSystem::node, "Failed to fetch album [{}]. Encountered error: {}", uri,
                       describe(NodeStoreError(*response->error())));
        return NodeStoreError(*response->error());
    }
    const auto& body = response->json();
    if (!body) {
        logger().error(LogSystem::node, "Failed to fetch album [{}]. No JSON in response.", uri);
        return NodeStoreError(TQError(TQAPIErrorType::emptyResponse));
    }
    const auto code = response->responseCode();
    if (!code) {
        logger().error(LogSystem::node, "Failed to fetch album [{}]. Missing response code.", uri);
        return NodeStoreError(TQError(TQAPIErrorType::emptyResponse));
    }
    // Only 200 is accepted; for example a 404 returns unexpectedResponseCode carrying 404.
    if (*code != 200) {
        logger().error(LogSystem::node, "Failed to fetch album [{}]. Response code: {}", uri, *code);
        return failure(NodeStoreFailure::Kind::unexpectedResponseCode, *code);
    }
    const json* node = objectAt(*body, {"Response", "Node"});
    if (!node || !node->is_object()) {
        logger().error(LogSystem::node, "Failed to fetch album [{}]. JSON response does not contain a node: {}", uri,
                       dumped(*body));
        return failure(NodeStoreFailure::Kind::missingResponseJSON);
    }
    // The pointer refers into the response's JSON and is valid only while that response is alive.
    return node;
}

// "Response.Pages.Total" of a one-child page: the folder's real number of
// children.
std::variant<int, NodeStoreError> childTotal(const std::string& uri, const TQAPIResponsePtr& response) {
    if (response->error()) {
        logger().error(LogSystem::node, "Failed to count children of [{}]. Encountered error: {}", uri,
                       describe(NodeStoreError(*response->error())));
        return NodeStoreError(*response->error());
    }
    const auto& body = response->json();
    const auto code = response->responseCode();
    // Unlike the other readers, a missing body and a missing code share one emptyResponse failure.
    if (!body || !code) {
        logger().error(LogSystem::node, "Failed to count children of [{}]. No JSON or response code.", uri);
        return NodeStoreError(TQError(TQAPIErrorType::emptyResponse));
    }
    if (*code != 200) {
        logger().error(LogSystem::node, "Failed to count children of [{}]. Response code: {}", uri, *code);
        return failure(NodeStoreFailure::Kind::unexpectedResponseCode, *code);
    }
    const json* total = objectAt(*body, {"Response", "Pages", "Total"});
    // A total that jsonInt32 gives no value for, or a negative one, is reported as
    // missingResponseJSON; zero is a valid count.
    const auto count = total ? jsonInt32(*total) : std::nullopt;
    if (!count || *count < 0) {
        logger().error(LogSystem::node, "Failed to count children of [{}]. JSON response does not contain a total: {}",
                       uri, dumped(*body));
        return failure(NodeStoreFailure::Kind::missingResponseJSON);
    }
    return *count;
}

}  // namespace

// A null manager falls back to the shared queue. guard_ is built from manager_, which works
// because manager_ is declared first and so is initialised first.
TQAPINodeStore::TQAPINodeStore(std::shared_ptr<TQAPIManager> manager)
    : manager_(manager ? std::move(manager) : TQAPIManager::shared()), guard_(manager_) {}

TQAPIRequestPtr TQAPINodeStore::makeCreateRequest(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                                                  const std::optional<std::string>& urlName,
                                                  const std::string& parentURI) {
    // For example a parent "/api/v2/node/x" gives "/api/v2/node/x!children"; a path that
    // isServicePath rejects makes no request.
    const std::string path = parentURI + "!children";
    if (!isServicePath(path)) return nullptr;
    auto request = TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Post, TQAPI::storedToken(), true);
    if (!request) return nullptr;
    request->setBodyParameter("Name", name);
    request->setBodyParameter("Type", std::string(rawValue(type)));
    request->setBodyParameter("Privacy", std::string(rawValue(privacy)));
    request->setBodyParameter("SecurityType", std::string(rawValue(NodeSecurityType::none)));
    request->setBodyParameter("AutoRename", false);
    // Without an explicit url name, one is derived from the title by TQAPI::urlName.
    request->setBodyParameter("UrlName", urlName ? *urlName : TQAPI::urlName(name));
    request->setContentType(MIMEType::json);
    return request;
}

void TQAPINodeStore::createNode(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                                const std::optional<std::string>& urlName, const std::string& parentURI,
                                Completion completion) {
    auto request = makeCreateRequest(type, privacy, name, urlName, parentURI);
    // The request is captured by value because a 409 reply is read by the request's own path. name
    // is copied, so a reply arriving after a waiting caller gave up still has what it logs.
    manager_->send(request, true, [type, name, request, completion](const TQAPIResponsePtr& response) {
        const auto result = handleCreateNodeResponse(type, name, request, response);
        if (completion) completion(result);
    });
}

void TQAPINodeStore::fetchAlbum(const std::string& uri, AlbumCompletion completion) {
    manager_->send(makeNodeRequest(uri), true, [uri, completion](const TQAPIResponsePtr& response) {
        using R = NodeStoreResult<AlbumNode>;
        auto node = fetchedNode(uri, response);
        std::optional<R> result;
        if (auto* error = std::get_if<NodeStoreError>(&node)) {
            result = R::failure(*error);
        } else if (auto record = APIResponseAlbumNodeObject::make(*std::get<const json*>(node))) {
            result = R::success(std::move(record));
        } else {
            logger().error(LogSystem::node, "Failed to fetch album [{}]. JSON response is not a valid album: {}", uri,
                           dumped(*std::get<const json*>(node)));
            result = R::failure(failure(NodeStoreFailure::Kind::invalidResponseJSON));
        }
        if (completion) completion(*result);
    });
}

void TQAPINodeStore::fetchFolder(const std::string& uri, FolderCompletion completion) {
    // A local copy, so the inner callback can send the second request without capturing this.
    auto manager = manager_;
    manager_->send(makeNodeRequest(uri), true, [uri, completion, manager](const TQAPIResponsePtr& response) {
        using R = NodeStoreResult<FolderNode>;
        auto node = fetchedNode(uri, response);
        if (auto* error = std::get_if<NodeStoreError>(&node)) {
            if (completion) completion(R::failure(*error));
            return;
        }
        // Copied out of the first reply, because the pointer points into that response, and the
        // second callback runs after this one has returned.
        const json nodeObject = *std::get<const json*>(node);
        // Validity is checked here without a count, so an invalid node fails before a second
        // request is sent; the record itself is made only once the total is known.
        if (!APIResponseFolderObject::make(nodeObject)) {
            logger().error(LogSystem::node, "Failed to fetch album [{}]. JSON response is not a valid album: {}", uri,
                           dumped(nodeObject));
            if (completion) completion(R::failure(failure(NodeStoreFailure::Kind::invalidResponseJSON)));
            return;
        }
        // A node read does not say how many children a folder has; one
        // child of it does, in the page's total.
        manager->send(makeChildrenPageRequest(uri, 1, 1), true, [uri, nodeObject, completion](const TQAPIResponsePtr& page) {
            auto total = childTotal(uri, page);
            if (auto* error = std::get_if<NodeStoreError>(&total)) {
                if (completion) completion(R::failure(*error));
                return;
            }
            // The record gets the folder's real child count; make() failing at this point is still
            // reported as invalidResponseJSON.
            auto record = APIResponseFolderObject::make(nodeObject, std::get<int>(total));
            if (completion) completion(record ? R::success(std::move(record))
                                              : R::failure(failure(NodeStoreFailure::Kind::invalidResponseJSON)));
        });
    });
}

template <typename T>
NodeStoreResult<T> TQAPINodeStore::wait(const std::function<void(std::function<void(const NodeStoreResult<T>&)>)>& start,
                                        const std::function<void()>& logTimeout) {
    guard_.requireNotOnResponseExecutor("TQAPINodeStore (waiting form)");
    // Shared with the completion and the alarm, which may run after this
    // call has returned.
    struct Holder {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<NodeStoreResult<T>> result;
        bool timedOut = false;
    };
    // Shared ownership keeps the mutex and condition variable alive for a completion or an alarm
    // that fires after wait() has returned.
    auto holder = std::make_shared<Holder>();
    Clock& clock = currentClock();
    // Fires kWaitLimit (10 s) after now, on the monotonic clock, so changes to the wall clock do
    // not shorten or lengthen the wait.
    const auto alarm = clock.callAt(clock.monotonicNow() + kWaitLimit, [holder] {
        std::lock_guard lock(holder->mutex);
        holder->timedOut = true;
        holder->changed.notify_all();
    });
    // start() may complete before the wait below begins; the stored result is then seen by the
    // predicate, so no wake-up is lost.
    start([holder](const NodeStoreResult<T>& result) {
        std::lock_guard lock(holder->mutex);
        holder->result = result;
        holder->changed.notify_all();
    });
    std::optional<NodeStoreResult<T>> result;
    {
        std::unique_lock lock(holder->mutex);
        // The predicate also guards against spurious wake-ups. It returns as soon as either flag
        // is set.
        holder->changed.wait(lock, [&] { return holder->result.has_value() || holder->timedOut; });
        // Copied under the lock. If the result and the alarm both arrived, the result wins and no
        // timeout is reported.
        result = holder->result;
    }
    clock.cancel(alarm);
    if (result) return *result;
    // Only reached when the alarm fired first; the request is not cancelled and its completion
    // later writes into the Holder that nobody reads.
    logTimeout();
    return NodeStoreResult<T>::failure(failure(NodeStoreFailure::Kind::timedoutWaiting));
}

NodeStoreResult<Node> TQAPINodeStore::createNodeWaiting(NodeType type, NodePrivacyLevel privacy, const std::string& name,
                                                        const std::optional<std::string>& urlName,
                                                        const std::string& parentURI) {
    // The lambdas capture by reference, which holds because wait() calls both before it returns;
    // createNode copies what its reply callback needs.
    return wait<Node>(
        [&](auto completion) { createNode(type, privacy, name, urlName, parentURI, std::move(completion)); },
        [&] { logger().error(LogSystem::node, "Attempt to create [{}] with title [{}] timed out.", rawValue(type), name); });
}

NodeStoreResult<AlbumNode> TQAPINodeStore::fetchAlbumWaiting(const std::string& uri) {
    return wait<AlbumNode>([&](auto completion) { fetchAlbum(uri, std::move(completion)); },
                           [&] { logger().error(LogSystem::node, "Attempt to fetch [{}] timed out.", uri); });
}

NodeStoreResult<FolderNode> TQAPINodeStore::fetchFolderWaiting(const std::string& uri) {
    return wait<FolderNode>([&](auto completion) { fetchFolder(uri, std::move(completion)); },
                            [&] { logger().error(LogSystem::node, "Attempt to fetch [{}] timed out.", uri); });
}

}  // namespace tolvane
